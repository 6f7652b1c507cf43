#!/usr/bin/python3
"""A local stand-in for the Kestrova Cloud REST API, for tests.

Binds 127.0.0.1 (or the loopback address --host names) on an ephemeral port and prints "PORT <n>"
on stdout. Stops by itself after --lifetime seconds, or as soon as its stdin closes (the test that
started it is gone).

Service endpoints (wire formats of the real service):
  GET  /sanctum/csrf-cookie      sets the "XSRF-TOKEN" cookie (percent-escaped) and a session cookie
  POST /api/v1/auth/login        {"email","password"} -> token (+ user)
  POST /api/v1/auth/register     {"name","email","password","password_confirmation"} -> token (+ user)
  GET  /api/v1/auth/me           Bearer token -> {"user": ...}
  POST /api/v1/auth/logout       Bearer token -> 204
  POST /api/v1/files             multipart "file" + "is_public", checked byte for byte -> 201 {"file", "url"};
                                 a form over 64 MiB is read as it streams by and recorded without its file
The three account POSTs require the X-XSRF-TOKEN header to match the cookie (419 otherwise).

Control endpoints (not recorded):
  POST /__fake/configure  JSON, merged into the options:
      "rules": [{"method", "path", "status", "body" or "body_b64", "content_type", "delay", "times",
                 "set_cookie", "headers": {name: value} or [[name, value], ...], "repeat": n}]
               answered instead of the normal handling; "times" -1 = always (default 1); the body is
               sent "repeat" times over (default 1), with its Content-Length unless "length" is false
               (then it ends when the connection closes); the bytes the client took before it hung up
               are recorded as the request's "sent"; "echo" true puts the request's body in place of
               every "{{request}}" in the answer's body, as a framework's debug page shows the request;
               "echo_style" ("raw", "json", "html", "url", "url_plus", and the styles of `spelled`, among
               them the HTML a browser renders as the text: "html_named_every", "html_zero_padded",
               "html_empty_tags") puts
               the request's body, or its JSON "password" ("base64": "email:password"), spelled so, in place of "{{request}}" and "{{password}}", escaped as
               the content of a JSON string unless "echo_into_json" is false; "echo_headers" true puts
               the request's header lines in place of "{{headers}}" (spelt and escaped as the others
               when "echo_style" is given), as a debug page lists them
      "csrf": {"status", "set_cookie", "cookie_name", "cookie_value", "extra_cookies"}: "extra_cookies", a
               list of Set-Cookie values sent along with the CSRF cookie (a locale, a consent, ...)
      "login_shape": "user" | "token_only" | "data"
      "user": extra members merged into the account record
      "upload_delay": seconds an upload's answer waits once its form has been read (a slow service)
  GET  /__fake/requests   every recorded request: method, path, headers, body (base64), multipart
  POST /__fake/reset      forget the recorded requests
"""

import base64
import hashlib
import html
import html.entities
import http.client
import json
import os
import re
import sys
import threading
import time
import urllib.parse

import fake_http

LOCK = threading.Lock()
CSRF_TOKEN = "eyJpdiI6Ikp2a1ZrT0E9PSIsInZhbHVlIjoiZmFrZSJ9=="
# As long as a framework's session cookie: a value this long is a secret to the client.
SESSION = "eyJpdiI6IlNlc3Npb25PZlRoZUZha2UifQ"
# A service may set many cookies of a few kilobytes each, and the client sends them all back on
# one Cookie line: http.server's limit of 64 KiB a line would refuse it.
http.client._MAXLINE = 4 << 20
STATE = {
    "users": {"user@example.com": {"id": 1, "name": "Test User", "email": "user@example.com", "password": "secret123"}},
    "tokens": {},
    "next_user": 2,
    "next_token": 1,
    "next_file": 100,
    "requests": [],
    "options": {
        "rules": [],
        "csrf": {"status": 204, "set_cookie": True, "cookie_name": "XSRF-TOKEN", "cookie_value": None},
        "login_shape": "user",
        "user": {},
    },
}
UUID_RE = re.compile(r"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")


def user_record(user):
    record = {
        "id": user["id"],
        "name": user["name"],
        "email": user["email"],
        "created_at": "2024-01-01T00:00:00.000000Z",
        "updated_at": "2024-01-01T00:00:00.000000Z",
        "usage": {"used_bytes": 536870912, "total_bytes": 1073741824, "uploads_this_month": 3},
        "plan": {"name": "Free", "slug": "free", "upload_limit_mb": 100, "upload_limit_bytes": 104857600},
    }
    record.update(STATE["options"]["user"])
    return record


def parse_multipart(content_type, body):
    """Checks the upload form byte for byte; returns (summary, None) or (None, why)."""
    prefix = "multipart/form-data; boundary="
    if not content_type.startswith(prefix):
        return None, "content type is not multipart/form-data with a boundary"
    boundary = content_type[len(prefix):]
    if not UUID_RE.match(boundary):
        return None, "boundary is not an upper-case UUID: " + boundary
    b = boundary.encode()
    head = b"--" + b + b"\r\nContent-Disposition: form-data; name=\"file\"; filename=\""
    if not body.startswith(head):
        return None, "the file part does not open the body"
    rest = body[len(head):]
    marker = b"\"\r\nContent-Type: "
    at = rest.find(marker)
    if at < 0:
        return None, "no content type after the file name"
    filename = rest[:at]
    rest = rest[at + len(marker):]
    at = rest.find(b"\r\n\r\n")
    if at < 0:
        return None, "no blank line after the file part's headers"
    part_type = rest[:at]
    rest = rest[at + 4:]
    tail_head = b"\r\n--" + b + b"\r\nContent-Disposition: form-data; name=\"is_public\"\r\n\r\n"
    at = rest.rfind(tail_head)
    if at < 0:
        return None, "no is_public part after the file"
    data = rest[:at]
    rest = rest[at + len(tail_head):]
    closing = b"\r\n--" + b + b"--\r\n"
    if not rest.endswith(closing):
        return None, "the body does not end with the closing boundary and CR LF"
    value = rest[: -len(closing)]
    if value not in (b"0", b"1"):
        return None, "is_public is neither 0 nor 1"
    return {
        "boundary": boundary,
        "filename": base64.b64encode(filename).decode(),
        "content_type": part_type.decode("latin-1"),
        "is_public": value.decode(),
        "size": len(data),
        "sha256": hashlib.sha256(data).hexdigest(),
    }, None


# An upload form larger than this is never held whole: see read_large_form.
LARGE_FORM = 64 << 20
FORM_EDGE = 64 << 10


def read_large_form(rfile, length):
    """Reads a form of `length` bytes as it streams by, holding only its first and last FORM_EDGE
    bytes. Returns the form with the file's data cut out, for parse_multipart to check the framing,
    and the size and SHA-256 of that data."""
    head = rfile.read(min(FORM_EDGE, length))
    start = head.find(b"\r\n\r\n") + 4  # the file's data follows the file part's headers
    if start < 4:
        start = len(head)
    hasher = hashlib.sha256(head[start:])
    size = len(head) - start
    remaining = length - len(head)
    window = b""
    while remaining > 0:
        chunk = rfile.read(min(1 << 20, remaining))
        if not chunk:
            break
        remaining -= len(chunk)
        window += chunk
        if len(window) > FORM_EDGE:
            hasher.update(window[:-FORM_EDGE])
            size += len(window) - FORM_EDGE
            window = window[-FORM_EDGE:]
    # The data ends where the boundary before the "is_public" part starts.
    at = window.rfind(b"\r\n--", 0, max(window.rfind(b'name="is_public"'), 0))
    at = at if at >= 0 else len(window)
    hasher.update(window[:at])
    size += at
    return head[:start] + window[at:], size, hasher.hexdigest()


def utf16_escaped(text, hex_format="\\u%04x", escaped=lambda c: True):
    """`text` with the UTF-16 units of the characters `escaped` picks written as JSON escapes."""
    out = []
    for c in text:
        if not escaped(c):
            out.append(c)
            continue
        units = c.encode("utf-16-be")
        for i in range(0, len(units), 2):
            out.append(hex_format % int.from_bytes(units[i:i + 2], "big"))
    return "".join(out)


# Each character that has a name in HTML5 by its shortest name ("&uuml;", "&szlig;", "&Pcy;").
HTML_NAMES = {}
for _name, _character in html.entities.html5.items():
    if _name.endswith(";") and len(_character) == 1:
        _known = HTML_NAMES.get(_character)
        if _known is None or len(_name) < len(_known) or (len(_name) == len(_known) and _name < _known):
            HTML_NAMES[_character] = _name


def spelled(text, style):
    """`text` as a server may echo it."""
    half = len(text) // 2
    if style == "json":
        return json.dumps(text)[1:-1]
    if style == "json_literal":  # the whole text as a JSON string, quotes included
        return json.dumps(text)
    if style == "json_upper_hex":  # .NET's and Java's escapes
        return utf16_escaped(text, "\\u%04X", lambda c: c in "\"'<>&\\" or ord(c) > 0x7e)
    if style == "json_every_character":
        return utf16_escaped(text)
    if style == "json_first_half":
        return utf16_escaped(text[:half]) + text[half:]
    if style == "json_second_half":
        return text[:half] + utf16_escaped(text[half:])
    if style == "html_apos":
        return html.escape(text).replace("&#x27;", "&apos;")
    if style == "html_named_every":  # every character with a name written by it
        return "".join("&" + HTML_NAMES[c] if c in HTML_NAMES and c not in " -" else c for c in text)
    if style == "html_zero_padded":  # decimal references of 9 digits and more
        return "".join("&#%09d;" % ord(c) for c in text)
    if style == "html_empty_tags":  # an empty element after every third character
        return "<b></b>".join(html.escape(text[i:i + 3], quote=False) for i in range(0, len(text), 3))
    if style == "html_decimal":
        return "".join("&#%d;" % ord(c) if c in "\"&'<>" or ord(c) > 0x7e else c for c in text)
    if style == "url_keeping_slash":
        return urllib.parse.quote(text)
    if style == "upper":
        return text.upper()
    if style == "base64":
        return base64.b64encode(text.encode()).decode()
    if style == "first_12":
        return text[:12]
    if style == "html":
        return html.escape(text)
    if style == "url":
        return urllib.parse.quote(text, safe="")
    if style == "url_plus":
        return urllib.parse.quote_plus(text, safe="")
    return text


def echoed(body, rule, request_body, headers):
    """The answer's body with the echoes a rule asks for filled in."""
    if isinstance(body, str):
        body = body.encode()
    if rule.get("echo"):
        body = body.replace(b"{{request}}", request_body)
    style = rule.get("echo_style")
    if style:
        text = request_body.decode("utf-8", "replace")
        try:
            fields = json.loads(text)
            password = fields.get("password", "")
            if style == "base64":  # as an HTTP Basic authorisation
                password = fields.get("email", "") + ":" + password
        except (ValueError, AttributeError):
            password = ""
        for marker, value in ((b"{{request}}", text), (b"{{password}}", password)):
            value = spelled(value, style)
            if rule.get("echo_into_json", True):
                value = json.dumps(value)[1:-1]
            body = body.replace(marker, value.encode())
    if rule.get("echo_headers"):
        # Spelt and escaped as the echoes above when "echo_style" is given.
        value = "\n".join("%s: %s" % pair for pair in headers)
        if style:
            value = spelled(value, style)
            if rule.get("echo_into_json", True):
                value = json.dumps(value)[1:-1]
        body = body.replace(b"{{headers}}", value.encode())
    return body


def header_pairs(headers):
    """Header fields given as a JSON object or as a list of name and value pairs."""
    return list(headers.items()) if isinstance(headers, dict) else [(name, value) for name, value in headers]


class Handler(fake_http.QuietHandler):
    # -- plumbing --------------------------------------------------------------------------
    def answer(self, status, body=b"", content_type="application/json", cookies=(), headers=()):
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
        elif isinstance(body, str):
            body = body.encode()
        fields = [("Set-Cookie", cookie) for cookie in cookies]
        if body or status not in (204, 304):
            fields.append(("Content-Type", content_type))
        fields.extend(header_pairs(headers))
        self.send_all(status, fields, body)

    def answer_repeated(self, status, body, repeat, content_type, cookies, headers, length, record):
        """A body of `repeat` copies of `body`, written copy by copy; counts what the client took."""
        fields = [("Set-Cookie", cookie) for cookie in cookies] + [("Content-Type", content_type)]
        fields.extend(header_pairs(headers))
        self.send_response(status)
        for name, value in fields:
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(body) * repeat))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        sent = 0
        try:
            for _ in range(repeat):
                self.wfile.write(body)
                sent += len(body)
            self.wfile.flush()
        except OSError:
            self.close_connection = True
        with LOCK:
            record["sent"] = sent

    def bearer(self):
        value = self.headers.get("Authorization")
        if value is None or not value.startswith("Bearer "):
            return None
        return value[len("Bearer "):]

    def signed_in_user(self):
        token = self.bearer()
        with LOCK:
            email = STATE["tokens"].get(token)
            return STATE["users"].get(email) if email else None

    def csrf_ok(self):
        header = self.headers.get("X-XSRF-TOKEN")
        cookies = self.headers.get("Cookie") or ""
        return header == CSRF_TOKEN and "XSRF-TOKEN=" in cookies

    def token_answer(self, user, status):
        with LOCK:
            token = "tok-%d-%s" % (STATE["next_token"], hashlib.sha1(user["email"].encode()).hexdigest()[:8])
            STATE["next_token"] += 1
            STATE["tokens"][token] = user["email"]
            shape = STATE["options"]["login_shape"]
        if shape == "token_only":
            body = {"token": token}
        elif shape == "data":
            body = {"data": {"accessToken": token, "user": user_record(user)}}
        else:
            body = {"token": token, "user": user_record(user)}
        self.answer(status, body)

    # -- dispatch --------------------------------------------------------------------------
    def do_GET(self):
        self.dispatch("GET")

    def do_POST(self):
        self.dispatch("POST")

    def dispatch(self, method):
        path = urllib.parse.urlsplit(self.path).path
        length = int(self.headers.get("Content-Length") or 0)
        large = None
        if method == "POST" and path == "/api/v1/files" and length > LARGE_FORM:
            large = read_large_form(self.rfile, length)
            body = large[0]
        else:
            body = self.read_body()
        if path.startswith("/__fake/"):
            return self.control(method, path, body)

        record = {
            "method": method,
            "path": path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": base64.b64encode(body).decode(),
            "time": time.time(),
        }
        with LOCK:
            STATE["requests"].append(record)
            rule = None
            for candidate in STATE["options"]["rules"]:
                if candidate.get("path") == path and candidate.get("method", method) == method \
                        and candidate.get("times", 1) != 0:
                    rule = candidate
                    if rule.get("times", 1) > 0:
                        rule["times"] = rule.get("times", 1) - 1
                    break
        if rule is not None:
            delay = rule.get("delay", 0)
            if delay:
                time.sleep(delay)
            cookies = []
            if rule.get("set_cookie"):
                cookies.append("XSRF-TOKEN=%s; Path=/" % urllib.parse.quote(CSRF_TOKEN, safe=""))
            body = base64.b64decode(rule["body_b64"]) if "body_b64" in rule else rule.get("body", "")
            body = echoed(body, rule, base64.b64decode(record["body"]), self.headers.items())
            headers = rule.get("headers", [])
            content_type = rule.get("content_type", "application/json")
            if rule.get("repeat", 1) != 1:
                if isinstance(body, str):
                    body = body.encode()
                return self.answer_repeated(rule.get("status", 200), body, rule["repeat"], content_type, cookies,
                                            headers, rule.get("length", True), record)
            return self.answer(rule.get("status", 200), body, content_type, cookies, headers)

        if method == "GET" and path == "/sanctum/csrf-cookie":
            return self.csrf_cookie()
        if method == "POST" and path == "/api/v1/auth/login":
            return self.login(body)
        if method == "POST" and path == "/api/v1/auth/register":
            return self.register(body)
        if method == "GET" and path == "/api/v1/auth/me":
            user = self.signed_in_user()
            if user is None:
                return self.answer(401, {"message": "Unauthenticated."})
            return self.answer(200, {"user": user_record(user)})
        if method == "POST" and path == "/api/v1/auth/logout":
            if not self.csrf_ok():
                return self.answer(419, {"message": "CSRF token mismatch."})
            token = self.bearer()
            with LOCK:
                known = STATE["tokens"].pop(token, None)
            if known is None:
                return self.answer(401, {"message": "Unauthenticated."})
            return self.answer(204)
        if method == "POST" and path == "/api/v1/files":
            return self.upload(body, record, large)
        self.answer(404, {"message": "Not Found"})

    def control(self, method, path, body):
        if path == "/__fake/configure" and method == "POST":
            update = json.loads(body or b"{}")
            with LOCK:
                options = STATE["options"]
                for key, value in update.items():
                    if key == "csrf":
                        options["csrf"].update(value)
                    elif key == "rules":
                        options["rules"].extend(value)
                    else:
                        options[key] = value
            return self.answer(200, {"ok": True})
        if path == "/__fake/requests":
            with LOCK:
                return self.answer(200, STATE["requests"])
        if path == "/__fake/reset" and method == "POST":
            with LOCK:
                STATE["requests"].clear()
            return self.answer(200, {"ok": True})
        if path == "/__fake/tokens":
            with LOCK:
                return self.answer(200, STATE["tokens"])
        self.answer(404, {"message": "no such control"})

    # -- the service -----------------------------------------------------------------------
    def csrf_cookie(self):
        with LOCK:
            csrf = dict(STATE["options"]["csrf"])
        cookies = []
        if csrf.get("set_cookie"):
            value = csrf.get("cookie_value")
            if value is None:
                value = urllib.parse.quote(CSRF_TOKEN, safe="")
            cookies.append("%s=%s; Path=/; SameSite=Lax" % (csrf.get("cookie_name", "XSRF-TOKEN"), value))
            cookies.append("kestrova_session=%s; Path=/; HttpOnly; SameSite=Lax" % SESSION)
            cookies.extend(csrf.get("extra_cookies", []))
        status = csrf.get("status", 204)
        body = b"" if status < 400 else b"<html><body><h1>Server Error</h1></body></html>"
        self.answer(status, body, "text/html", cookies)

    def json_body(self, body):
        try:
            value = json.loads(body)
            return value if isinstance(value, dict) else None
        except ValueError:
            return None

    def login(self, body):
        if not self.csrf_ok():
            return self.answer(419, {"message": "CSRF token mismatch."})
        data = self.json_body(body)
        if data is None:
            return self.answer(400, {"message": "The request body is not a JSON object."})
        with LOCK:
            user = STATE["users"].get(data.get("email"))
        if user is None or user["password"] != data.get("password"):
            return self.answer(422, {"message": "The provided credentials are incorrect.",
                                     "errors": {"email": ["These credentials do not match our records."]}})
        self.token_answer(user, 200)

    def register(self, body):
        if not self.csrf_ok():
            return self.answer(419, {"message": "CSRF token mismatch."})
        data = self.json_body(body)
        if data is None:
            return self.answer(400, {"message": "The request body is not a JSON object."})
        errors = {}
        name, email = data.get("name"), data.get("email")
        password, confirmation = data.get("password"), data.get("password_confirmation")
        if not isinstance(name, str) or not name:
            errors["name"] = ["The name field is required."]
        with LOCK:
            taken = email in STATE["users"]
        if not isinstance(email, str) or "@" not in email:
            errors["email"] = ["The email field must be a valid email address."]
        elif taken:
            errors["email"] = ["The email has already been taken."]
        if not isinstance(password, str) or len(password) < 8:
            errors["password"] = ["The password field must be at least 8 characters."]
        elif password != confirmation:
            errors["password"] = ["The password field confirmation does not match."]
        if errors:
            first = next(iter(errors.values()))[0]
            return self.answer(422, {"message": first, "errors": errors})
        with LOCK:
            user = {"id": STATE["next_user"], "name": name, "email": email, "password": password}
            STATE["next_user"] += 1
            STATE["users"][email] = user
        self.token_answer(user, 201)

    def upload(self, body, record, large=None):
        user = self.signed_in_user()
        if user is None:
            return self.answer(401, {"message": "Unauthenticated."})
        summary, why = parse_multipart(self.headers.get("Content-Type") or "", body)
        if summary is None:
            return self.answer(400, {"message": "Malformed multipart body: " + why})
        if large is not None:
            summary["size"], summary["sha256"] = large[1], large[2]
        with LOCK:
            record["multipart"] = summary
            file_id = STATE["next_file"]
            STATE["next_file"] += 1
            delay = STATE["options"].get("upload_delay", 0)
        if delay:
            time.sleep(delay)
        name = base64.b64decode(summary["filename"]).decode("utf-8", "replace")
        slug = "f%d" % file_id
        host = "http://%s:%d" % self.server.server_address[:2]
        self.answer(201, {
            "file": {
                "id": file_id,
                "user_id": user["id"],
                "file_name": name,
                "original_name": name,
                "mime_type": summary["content_type"],
                "file_size": summary["size"],
                "storage_provider": "local",
                "storage_path": "uploads/" + slug,
                "is_public": summary["is_public"] == "1",
                "slug": slug,
                "public_url": host + "/f/" + slug,
                "created_at": "2024-01-01T00:00:00.000000Z",
                "updated_at": "2024-01-01T00:00:00.000000Z",
            },
            "url": host + "/f/" + slug,
            "message": "File uploaded",
        })


def main():
    options = fake_http.options()
    lifetime = options.lifetime
    server = fake_http.loopback_server(Handler, options.host)
    threading.Timer(lifetime, lambda: os._exit(0)).start()

    def watch_stdin():
        try:
            sys.stdin.buffer.read()
        finally:
            os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    fake_http.announce(server)
    server.serve_forever()


if __name__ == "__main__":
    main()
