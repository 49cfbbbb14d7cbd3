#!/usr/bin/python3
"""An ONVIF camera for the tests: its device and media services over HTTP on 127.0.0.1 (a
free port, printed on the first line of output) and, with --discovery, its answer to a
WS-Discovery probe on 239.255.255.250:3702 (run it in a network namespace of its own,
whose loopback carries that group).

Every call but GetSystemDateAndTime needs a WS-UsernameToken digest of USER and PASSWORD
dated by the camera's clock (within 5 minutes); a login sent in clear is refused as well.
Calls are answered at any path. The camera's clock runs --clock-offset seconds ahead.

Modes (--mode): normal; malformed (every answer is broken XML); huge (every answer is
100 MB, chunked); huge-length (the same with its length announced); silent (no call is
ever answered); deep (the time and capability answers nest 200000 elements deep);
bad-scheme (every URL it names has a scheme of the wrong kind); other-host (the media
service is named on a host that does not exist); http-digest (calls need an HTTP digest
login instead of the token).

With --discovery-noise, each probe first gets three answers that must not be taken:
broken XML, an answer to another probe, and a device without an http:// service.

usage: onvif_device.py USER PASSWORD [--mode MODE] [--clock-offset S] [--discovery]
                       [--discovery-noise]
"""
import argparse
import base64
import hashlib
import http.server
import socket
import socketserver
import struct
import sys
import threading
import time
import uuid
import xml.etree.ElementTree as ET

SOAP = "http://www.w3.org/2003/05/soap-envelope"
WSSE = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"
WSU = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd"
DIGEST = ("http://docs.oasis-open.org/wss/2004/01/"
          "oasis-200401-wss-username-token-profile-1.0#PasswordDigest")
GROUP = "239.255.255.250"
PORT = 3702
HUGE = 100 * 1024 * 1024
DEEP = 200000
REALM = "camera"
NONCE = "4f6e6f6e6365"
ENDPOINT = "urn:uuid:6f1b2c3d-0000-4000-8000-0000000000aa"

NS = ('xmlns:s="%s" xmlns:tt="http://www.onvif.org/ver10/schema" '
      'xmlns:tds="http://www.onvif.org/ver10/device/wsdl" '
      'xmlns:trt="http://www.onvif.org/ver10/media/wsdl" '
      'xmlns:ter="http://www.onvif.org/ver10/error"' % SOAP)

# Listed as a camera lists them: not largest first, and with a picture too small to watch.
PROFILES = [("Profile_2", "subStream", "H264", 640, 360),
            ("Profile_1", "mainStream", "H264", 1920, 1080),
            ("Profile_3", "thirdStream", "JPEG", 176, 144)]


def local(tag):
    return tag.rsplit("}", 1)[-1]


def envelope(body, header=""):
    return ('<?xml version="1.0" encoding="UTF-8"?><s:Envelope %s>%s<s:Body>%s</s:Body>'
            '</s:Envelope>' % (NS, header, body)).encode()


def fault(code, subcode, reason):
    return envelope('<s:Fault><s:Code><s:Value>%s</s:Value><s:Subcode><s:Value>%s</s:Value>'
                    '</s:Subcode></s:Code><s:Reason><s:Text xml:lang="en">%s</s:Text>'
                    '</s:Reason></s:Fault>' % (code, subcode, reason))


def parse_time(text):
    return time.mktime(time.strptime(text.strip()[:19], "%Y-%m-%dT%H:%M:%S")) - time.timezone


class Camera:
    def __init__(self, args):
        self.user = args.user
        self.password = args.password
        self.mode = args.mode
        self.offset = args.clock_offset
        self.port = 0

    def now(self):
        return time.time() + self.offset

    def login_problem(self, root, raw):
        if self.password and self.password.encode() in raw:
            return "password sent in clear"
        token = root.find(".//{%s}UsernameToken" % WSSE)
        if token is None:
            return "no login"
        user = token.findtext("{%s}Username" % WSSE, "")
        password = token.find("{%s}Password" % WSSE)
        nonce = base64.b64decode(token.findtext("{%s}Nonce" % WSSE, ""))
        created = token.findtext("{%s}Created" % WSU, "")
        if password is None or password.get("Type") != DIGEST:
            return "no digest"
        digest = base64.b64encode(hashlib.sha1(
            nonce + created.encode() + self.password.encode()).digest()).decode()
        if user != self.user or password.text != digest:
            return "wrong login"
        if abs(parse_time(created) - self.now()) > 300:
            return "token dated %s, camera time %s" % (created, time.strftime(
                "%Y-%m-%dT%H:%M:%SZ", time.gmtime(self.now())))
        return None

    def url(self, host, path):
        return "http://%s:%d%s" % (host, self.port, path)

    def stream(self, token):
        if self.mode == "bad-scheme":
            return "http://127.0.0.1:%d/%s.mjpg" % (self.port, token)
        return "rtsp://127.0.0.1:8554/" + ("main" if token == "Profile_1" else token)

    def snapshot(self, token):
        if self.mode == "bad-scheme":
            return "ftp://127.0.0.1/%s.jpg" % token
        return self.url("127.0.0.1", "/onvif/snapshot.jpg?token=" + token)

    def nest(self):
        return "<x>" * DEEP + "</x>" * DEEP if self.mode == "deep" else ""

    def answer(self, operation, request):
        if operation == "GetSystemDateAndTime":
            t = time.gmtime(self.now())
            return envelope(
                '<tds:GetSystemDateAndTimeResponse>%s<tds:SystemDateAndTime>'
                '<tt:DateTimeType>Manual</tt:DateTimeType>'
                '<tt:DaylightSavings>false</tt:DaylightSavings>'
                '<tt:TimeZone><tt:TZ>UTC0</tt:TZ></tt:TimeZone><tt:UTCDateTime>'
                '<tt:Time><tt:Hour>%d</tt:Hour><tt:Minute>%d</tt:Minute>'
                '<tt:Second>%d</tt:Second></tt:Time><tt:Date><tt:Year>%d</tt:Year>'
                '<tt:Month>%d</tt:Month><tt:Day>%d</tt:Day></tt:Date></tt:UTCDateTime>'
                '</tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>'
                % (self.nest(), t.tm_hour, t.tm_min, t.tm_sec, t.tm_year, t.tm_mon, t.tm_mday))
        if operation == "GetCapabilities":
            host = "192.0.2.1" if self.mode == "other-host" else "127.0.0.1"
            return envelope(
                '<tds:GetCapabilitiesResponse>%s<tds:Capabilities><tt:Device><tt:XAddr>%s'
                '</tt:XAddr></tt:Device><tt:Media><tt:XAddr>%s</tt:XAddr>'
                '<tt:StreamingCapabilities><tt:RTPMulticast>false</tt:RTPMulticast>'
                '<tt:RTP_TCP>true</tt:RTP_TCP><tt:RTP_RTSP_TCP>true</tt:RTP_RTSP_TCP>'
                '</tt:StreamingCapabilities></tt:Media></tds:Capabilities>'
                '</tds:GetCapabilitiesResponse>'
                % (self.nest(), self.url("127.0.0.1", "/onvif/device_service"),
                   self.url(host, "/onvif/media_service")))
        if operation == "GetProfiles":
            profiles = "".join(
                '<trt:Profiles token="%s" fixed="true"><tt:Name>%s</tt:Name>'
                '<tt:VideoSourceConfiguration token="VideoSource_1"><tt:Name>VideoSource_1'
                '</tt:Name><tt:UseCount>3</tt:UseCount><tt:SourceToken>VideoSource_1'
                '</tt:SourceToken><tt:Bounds x="0" y="0" width="2560" height="1440"/>'
                '</tt:VideoSourceConfiguration><tt:VideoEncoderConfiguration token="Enc_%s">'
                '<tt:Name>Enc_%s</tt:Name><tt:UseCount>1</tt:UseCount>'
                '<tt:Encoding>%s</tt:Encoding><tt:Resolution><tt:Width>%d</tt:Width>'
                '<tt:Height>%d</tt:Height></tt:Resolution><tt:Quality>5</tt:Quality>'
                '</tt:VideoEncoderConfiguration></trt:Profiles>'
                % (token, name, token, token, encoding, width, height)
                for token, name, encoding, width, height in PROFILES)
            return envelope('<trt:GetProfilesResponse>%s</trt:GetProfilesResponse>' % profiles)
        token = request.findtext(".//{http://www.onvif.org/ver10/media/wsdl}ProfileToken", "")
        if token not in [p[0] for p in PROFILES]:
            return fault("s:Sender", "ter:InvalidArgVal", "No such profile")
        if operation == "GetStreamUri":
            uri = self.stream(token)
        elif operation == "GetSnapshotUri":
            uri = self.snapshot(token)
        else:
            return fault("s:Receiver", "ter:ActionNotSupported", "Not supported")
        return envelope(
            '<trt:%sResponse><trt:MediaUri><tt:Uri>%s</tt:Uri>'
            '<tt:InvalidAfterConnect>false</tt:InvalidAfterConnect>'
            '<tt:InvalidAfterReboot>false</tt:InvalidAfterReboot><tt:Timeout>PT0S</tt:Timeout>'
            '</trt:MediaUri></trt:%sResponse>' % (operation, uri, operation))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    camera = None

    def log_message(self, *args):
        pass

    def send(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "application/soap+xml; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_huge(self, announce):
        self.send_response(200)
        self.send_header("Content-Type", "application/soap+xml; charset=utf-8")
        if announce:
            self.send_header("Content-Length", str(HUGE))
        else:
            self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        chunk = b"<x>" * 21845 + b"<x/"
        sent = 0
        try:
            while sent < HUGE:
                if announce:
                    self.wfile.write(chunk)
                else:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                sent += len(chunk)
            if not announce:
                self.wfile.write(b"0\r\n\r\n")
        except OSError:
            pass  # the client stopped reading, as it should
        self.close_connection = True

    def digest_ok(self):
        header = self.headers.get("Authorization", "")
        if not header.startswith("Digest "):
            return False
        fields = dict((k.strip(), v.strip().strip('"')) for k, v in (
            part.split("=", 1) for part in header[7:].split(",") if "=" in part))
        md5 = lambda text: hashlib.md5(text.encode()).hexdigest()
        ha1 = md5("%s:%s:%s" % (self.camera.user, REALM, self.camera.password))
        ha2 = md5("POST:" + fields.get("uri", ""))
        expected = md5(":".join([ha1, fields.get("nonce", ""), fields.get("nc", ""),
                                 fields.get("cnonce", ""), fields.get("qop", ""), ha2]))
        return fields.get("username") == self.camera.user and fields.get("response") == expected

    def do_POST(self):
        camera = self.camera
        raw = self.rfile.read(min(int(self.headers.get("Content-Length", "0")), 1 << 20))
        if camera.mode == "silent":
            time.sleep(3600)
            return
        if camera.mode in ("huge", "huge-length"):
            self.send_huge(camera.mode == "huge-length")
            return
        if camera.mode == "malformed":
            self.send(200, b'<?xml version="1.0"?><s:Envelope xmlns:s="%s"><s:Body>'
                           b'<tds:GetSystemDateAndTimeResponse></s:Body>' % SOAP.encode())
            return
        if self.headers.get("Authorization", "").lower().startswith("basic"):
            self.send(400, fault("s:Sender", "ter:NotAuthorized", "Basic login refused"))
            return
        if camera.mode == "http-digest" and not self.digest_ok():
            self.send_response(401)
            self.send_header("WWW-Authenticate",
                             'Digest realm="%s", qop="auth", nonce="%s"' % (REALM, NONCE))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        root = ET.fromstring(raw)
        body = root.find("{%s}Body" % SOAP)
        request = list(body)[0]
        operation = local(request.tag)
        if operation != "GetSystemDateAndTime" and camera.mode != "http-digest":
            problem = camera.login_problem(root, raw)
            if problem:
                sys.stderr.write("refused %s: %s\n" % (operation, problem))
                self.send(400, fault("s:Sender", "ter:NotAuthorized", "Sender not Authorized"))
                return
        self.send(200, camera.answer(operation, request))


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


WSA = 'xmlns:wsa="http://schemas.xmlsoap.org/ws/2004/08/addressing"'


def probe_match(relates_to, endpoint, xaddrs):
    header = ('<s:Header><wsa:MessageID %s>urn:uuid:%s</wsa:MessageID>'
              '<wsa:RelatesTo %s>%s</wsa:RelatesTo><wsa:Action %s>'
              'http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</wsa:Action>'
              '</s:Header>' % (WSA, uuid.uuid4(), WSA, relates_to, WSA))
    body = ('<d:ProbeMatches xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery" '
            'xmlns:dn="http://www.onvif.org/ver10/network/wsdl"><d:ProbeMatch>'
            '<wsa:EndpointReference %s><wsa:Address>%s</wsa:Address></wsa:EndpointReference>'
            '<d:Types>dn:NetworkVideoTransmitter tds:Device</d:Types>'
            '<d:Scopes>onvif://www.onvif.org/type/video_encoder '
            'onvif://www.onvif.org/Profile/Streaming '
            'onvif://www.onvif.org/name/Porch%%20camera '
            'onvif://www.onvif.org/location/country/nowhere '
            'onvif://www.onvif.org/hardware/IPC-1 onvif://www.onvif.org/manufacturer/Acme'
            '</d:Scopes><d:XAddrs>%s</d:XAddrs><d:MetadataVersion>1</d:MetadataVersion>'
            '</d:ProbeMatch></d:ProbeMatches>' % (WSA, endpoint, xaddrs))
    return envelope(body, header)


def discovery(camera, noise):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("", PORT))
    membership = struct.pack("4s4s", socket.inet_aton(GROUP), socket.inet_aton("127.0.0.1"))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, membership)
    while True:
        data, sender = sock.recvfrom(65536)
        try:
            root = ET.fromstring(data)
        except ET.ParseError:
            continue
        if local(root[0].tag) != "Header":
            continue
        message_id = root.findtext(
            ".//{http://schemas.xmlsoap.org/ws/2004/08/addressing}MessageID", "")
        types = root.findtext(".//{http://schemas.xmlsoap.org/ws/2005/04/discovery}Types", "")
        if "NetworkVideoTransmitter" not in types and "Device" not in types:
            continue
        if noise:
            sock.sendto(b"<s:Envelope><unclosed>", sender)
            sock.sendto(probe_match("urn:uuid:00000000-0000-4000-8000-000000000000",
                                    "urn:uuid:other", camera.url("127.0.0.1", "/x")), sender)
            sock.sendto(probe_match(message_id, "urn:uuid:ftp-only", "ftp://127.0.0.1/onvif"),
                        sender)
        xaddrs = "http://[fe80::1]/onvif/device_service " + camera.url(
            "127.0.0.1", "/onvif/device_service")
        sock.sendto(probe_match(message_id, ENDPOINT, xaddrs), sender)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("user")
    parser.add_argument("password")
    parser.add_argument("--mode", default="normal")
    parser.add_argument("--clock-offset", type=float, default=0)
    parser.add_argument("--discovery", action="store_true")
    parser.add_argument("--discovery-noise", action="store_true")
    args = parser.parse_args()
    camera = Camera(args)
    Handler.camera = camera
    server = Server(("127.0.0.1", 0), Handler)
    camera.port = server.server_address[1]
    if args.discovery:
        threading.Thread(target=discovery, args=(camera, args.discovery_noise),
                         daemon=True).start()
    print(camera.port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
