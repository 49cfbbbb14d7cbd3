#!/usr/bin/python3
"""RTSP server for the tests: the JPEG pictures DIR/00000.jpg, 00001.jpg, ... played in a
loop, encoded as H.264, H.265 or MJPEG, or a ready H.264 MP4 file sent as it is. Listens on
127.0.0.1 at PORT (0: a free one) and prints the port on its first line of output.

usage: rtsp_server.py PORT CODEC SOURCE FPS [USER PASSWORD [digest]]
  CODEC: h264, h265, mjpeg or mp4 (SOURCE is then the MP4 file)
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


def pictures(folder, fps):
    return (f"multifilesrc location={folder}/%05d.jpg loop=true "
            f"caps=image/jpeg,framerate={fps}/1 ! jpegdec ! videoconvert ! "
            f"video/x-raw,format=I420 ! ")


def launch_line(codec, source, fps):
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
    else:
        encoder = "jpegenc ! rtpjpegpay name=pay0 pt=26"
    return "( " + pictures(source, fps) + encoder + " )"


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


def main():
    port, codec, source, fps = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(port)
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(launch_line(codec, source, fps))
    # Pictures: one live camera for every client. A file: each client gets it from its start.
    factory.set_shared(codec != "mp4")
    if len(sys.argv) > 6:
        digest = len(sys.argv) > 7 and sys.argv[7] == "digest"
        require_login(server, factory, sys.argv[5], sys.argv[6], digest)
    server.get_mount_points().add_factory(PATH, factory)
    if server.attach(None) == 0:
        sys.exit(1)
    print(server.get_bound_port(), flush=True)
    GLib.MainLoop().run()


main()
