#!/usr/bin/python3
"""RTSP server for the tests: the JPEG pictures DIR/00000.jpg, 00001.jpg, ... played in a
loop, encoded as H.264, H.265 or MJPEG, or a ready H.264 MP4 file sent as it is. Listens on
127.0.0.1 at PORT (0: a free one) and prints the port on its first line of output.

usage: rtsp_server.py [--main WxH --sub WxH] [--log FILE] PORT CODEC SOURCE FPS
                      [USER PASSWORD [digest]]
  CODEC: h264, h265, mjpeg, vp8 or mp4 (SOURCE is then the MP4 file)
  The pictures are served at /stream as they are. With --main and --sub the same scene is
  also served at /main and /sub, scaled to those sizes (a camera's main and sub-stream).
  With --log every client's DESCRIBE, SETUP, PLAY and end of session is appended to FILE as
  "describe /main", "setup /main", "play /main", "closed /main", so a test can see which
  stream was opened and when.
  With USER and PASSWORD the stream needs that login: Basic, or Digest when asked.
"""
import sys

try:
    import gi

    gi.require_version("Gst", "1.0")
    gi.require_version("GstRtsp", "1.0")
    gi.require_version("GstRtspServer", "1.0")
    from gi.repository import GLib, Gst, GstRtsp, GstRtspServer
except (ImportError, ValueError):
    sys.exit(3)

PATH = "/stream"
ROLE = "camera"


def pictures(folder, fps, size):
    scale = ""
    if size:
        width, height = size.split("x")
        scale = f"videoscale ! video/x-raw,width={width},height={height} ! "
    return (f"multifilesrc location={folder}/%05d.jpg loop=true "
            f"caps=image/jpeg,framerate={fps}/1 ! jpegdec ! {scale}videoconvert ! "
            f"video/x-raw,format=I420 ! ")


def launch_line(codec, source, fps, size=None):
    if codec == "mp4":
        return (f"( filesrc location={source} ! qtdemux ! h264parse ! "
                f"rtph264pay name=pay0 pt=96 config-interval=-1 )")
    if codec == "h264":
        # One slice per picture: with tune=zerolatency x264 cuts each picture into one slice
        # per thread (a count that follows the machine's cores), and rtph264pay sends the
        # parameter sets again before every slice of a key picture, so decoders split the
        # picture in two and conceal half of it.
        encoder = (f"x264enc threads=1 tune=zerolatency speed-preset=ultrafast key-int-max={fps} ! "
                   f"rtph264pay name=pay0 pt=96 config-interval=-1")
    elif codec == "h265":
        encoder = (f"x265enc tune=zerolatency speed-preset=ultrafast key-int-max={fps} ! "
                   f"rtph265pay name=pay0 pt=96 config-interval=-1")
    elif codec == "vp8":
        encoder = "vp8enc deadline=1 cpu-used=16 ! rtpvp8pay name=pay0 pt=96"
    else:
        encoder = "jpegenc ! rtpjpegpay name=pay0 pt=26"
    return "( " + pictures(source, fps, size) + encoder + " )"


def require_login(server, factory, user, password, digest):
    auth = GstRtspServer.RTSPAuth()
    token = GstRtspServer.RTSPToken()
    token.set_string(GstRtspServer.RTSP_TOKEN_MEDIA_FACTORY_ROLE, ROLE)
    if digest:
        auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
        auth.add_digest(user, password, token)
    else:
        auth.add_basic(GstRtspServer.RTSPAuth.make_basic(user, password), token)
    server.set_auth(auth)
    permissions = GstRtspServer.RTSPPermissions()
    permissions.add_permission_for_role(ROLE, GstRtspServer.RTSP_PERM_MEDIA_FACTORY_ACCESS, True)
    permissions.add_permission_for_role(ROLE, GstRtspServer.RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, True)
    factory.set_permissions(permissions)


class SessionLog:
    """Appends what each client asks for, by path, to a file."""

    def __init__(self, path):
        self.file = open(path, "a", buffering=1)
        self.paths = {}

    def watch(self, server):
        server.connect("client-connected", self.connected)

    def connected(self, _server, client):
        for request in ("describe", "setup", "play"):
            client.connect(f"{request}-request", self.requested, request)
        client.connect("closed", self.closed)

    def requested(self, client, context, request):
        # "/main/stream=0" (a SETUP of one track) counts as "/main".
        path = context.uri.abspath.split("/stream=")[0] if context.uri else "?"
        self.paths.setdefault(client, set()).add(path)
        self.file.write(f"{request} {path}\n")

    def closed(self, client):
        for path in sorted(self.paths.pop(client, ())):
            self.file.write(f"closed {path}\n")


def main():
    args = sys.argv[1:]
    options = {}
    while args and args[0].startswith("--"):
        options[args[0][2:]] = args[1]
        args = args[2:]
    port, codec, source, fps = args[0], args[1], args[2], int(args[3])
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(port)
    mounts = {PATH: None}
    if "main" in options and "sub" in options:
        mounts["/main"] = options["main"]
        mounts["/sub"] = options["sub"]
    for path, size in mounts.items():
        factory = GstRtspServer.RTSPMediaFactory()
        factory.set_launch(launch_line(codec, source, fps, size))
        # Pictures: one live camera for every client. A file: each client gets it from its
        # start.
        factory.set_shared(codec != "mp4")
        if len(args) > 5:
            digest = len(args) > 6 and args[6] == "digest"
            require_login(server, factory, args[4], args[5], digest)
        server.get_mount_points().add_factory(path, factory)
    if "log" in options:
        SessionLog(options["log"]).watch(server)
    if server.attach(None) == 0:
        sys.exit(1)
    print(server.get_bound_port(), flush=True)
    GLib.MainLoop().run()


main()
