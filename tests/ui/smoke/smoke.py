"""The tray application end to end, headless.

Starts an X server and a private session bus, plays the tray host on that
bus (a minimal StatusNotifierWatcher) and drives the real binary the way a
desktop would: the host starts after the application (the panel stands in
until then), then reads its tray item, clicks it, starts it a second time,
pops the pinned panel out twice, goes away and comes back (the panel stands
in meanwhile), and quits it from its menu. Any QML warning on its standard error fails the
run as well.

Run by ./run with Debian's own interpreter, which has python3-dbus and
python3-gi.
"""

import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE_LOGS = os.path.join(HERE, "..", "fixture-logs")

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
DBUSMENU = "com.canonical.dbusmenu"
PROPERTIES = "org.freedesktop.DBus.Properties"

# kDropDownSize in ui/shell/meter_window.h.
DROP_DOWN_SIZE = (415, 548)
PROMPTS_TODAY = 5

# Generous: a loaded two-core machine may take seconds to start Qt and QML.
START_TIMEOUT = 30
STEP_TIMEOUT = 15
EXIT_TIMEOUT = 10

QML_TROUBLE = ("qrc:/", "QML", 'module "', "is not installed", "ReferenceError", "TypeError", "Cannot assign")


class Failure(Exception):
    pass


def die_with_parent():
    # Even when this script is killed outright, no X server, bus or
    # application stays behind.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def step(message):
    print("smoke: " + message, flush=True)


def pump(seconds):
    """Runs the GLib main loop for a moment, so the watcher answers the app."""
    woke = []

    def wake():
        woke.append(True)
        return False

    GLib.timeout_add(max(1, int(seconds * 1000)), wake)
    while not woke:
        GLib.MainContext.default().iteration(True)


def wait_for(what, predicate, timeout=STEP_TIMEOUT, app=None):
    deadline = time.monotonic() + timeout
    while True:
        result = predicate()
        if result:
            return result
        if app is not None and app.poll() is not None:
            raise Failure(f"the application exited (status {app.returncode}) while waiting for {what}")
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout} s waiting for {what}")
        pump(0.1)


class Watcher(dbus.service.Object):
    """Just enough of a tray host for Qt to export its icon over D-Bus."""

    # Written out because dbus-python leaves properties out of its own
    # introspection, and Qt reads IsStatusNotifierHostRegistered through a
    # proxy built from it.
    INTROSPECTION = """<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
    <method name="Set"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/></method>
  </interface>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg type="s" direction="out"/></method>
  </interface>
</node>"""

    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.items = []  # (bus name, object path) as registered

    def registered(self):
        return self.items[-1] if self.items else None

    @dbus.service.method("org.freedesktop.DBus.Introspectable", out_signature="s")
    def Introspect(self):
        return self.INTROSPECTION

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # An object path on the caller's own connection, a bus name (the
        # item then lives at /StatusNotifierItem), or both run together.
        service = str(service)
        if service.startswith("/"):
            item = (str(sender), service)
        elif "/" in service:
            name, path = service.split("/", 1)
            item = (name, "/" + path)
        else:
            item = (service, "/StatusNotifierItem")
        self.items.append(item)
        self.StatusNotifierItemRegistered(item[0] + item[1])

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        self.StatusNotifierHostRegistered()

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemUnregistered(self, service):
        pass

    @dbus.service.signal(WATCHER)
    def StatusNotifierHostRegistered(self):
        pass

    @dbus.service.signal(WATCHER)
    def StatusNotifierHostUnregistered(self):
        pass

    def properties(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array([n + p for n, p in self.items], signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        values = self.properties()
        if interface not in (WATCHER, "") or name not in values:
            raise dbus.exceptions.DBusException(
                f"no property {interface}.{name}", name="org.freedesktop.DBus.Error.UnknownProperty")
        return values[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties() if interface in (WATCHER, "") else {}

    @dbus.service.method(PROPERTIES, in_signature="ssv")
    def Set(self, interface, name, value):
        raise dbus.exceptions.DBusException(
            f"{name} is read-only", name="org.freedesktop.DBus.Error.PropertyReadOnly")


class Caller:
    """Calls into the application without blocking the main loop: the app may
    itself be in a blocking call to our watcher at that moment."""

    def __init__(self, bus):
        self.bus = bus

    def __call__(self, service, path, interface, method, signature=None, args=(), timeout=STEP_TIMEOUT):
        outcome = {}
        self.bus.call_async(
            service, path, interface, method, signature, tuple(args),
            lambda *reply: outcome.setdefault("reply", reply),
            lambda error: outcome.setdefault("error", error),
            timeout=timeout)
        wait_for(f"{interface}.{method} on {service}{path}", lambda: outcome, timeout + 1)
        if "error" in outcome:
            raise Failure(f"{interface}.{method} failed: {outcome['error']}")
        reply = outcome["reply"]
        return reply[0] if len(reply) == 1 else reply


class Session:
    """The X server, the bus and the environment the application runs in."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="tallyquill-smoke-")
        self.processes = []
        self.logs = []
        self.env = None
        self.display = None

    def spawn(self, argv, **kwargs):
        process = subprocess.Popen(argv, preexec_fn=die_with_parent, **kwargs)
        for stream in ("stdout", "stderr"):
            if hasattr(kwargs.get(stream), "close"):
                kwargs[stream].close()
        self.processes.append(process)
        return process

    def start(self):
        folders = {}
        for name in ("runtime", "config", "data", "cache", "home"):
            folders[name] = os.path.join(self.root, name)
            os.mkdir(folders[name], 0o700)
        logs = os.path.join(self.root, "logs")
        subprocess.run([FIXTURE_LOGS, logs], check=True)

        self.display = self.start_x()
        address = self.start_bus()

        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("XDG_", "QT_", "DBUS_", "WAYLAND_", "LC_"))
               and key not in ("DISPLAY", "XAUTHORITY", "SESSION_MANAGER", "LANGUAGE",
                               "DESKTOP_SESSION", "KDE_FULL_SESSION")}
        env.update({
            "DISPLAY": self.display,
            "DBUS_SESSION_BUS_ADDRESS": address,
            "XDG_RUNTIME_DIR": folders["runtime"],
            "XDG_CONFIG_HOME": folders["config"],
            "XDG_DATA_HOME": folders["data"],
            "XDG_CACHE_HOME": folders["cache"],
            "HOME": folders["home"],
            "TZ": "UTC",
            "LANG": utf8_locale(),
            "QT_QPA_PLATFORM": "xcb",
            "CODEX_HOME": os.path.join(logs, "codex"),
            "CLAUDE_CONFIG_DIR": os.path.join(logs, "claude"),
        })
        self.env = env
        return address

    def start_x(self):
        read_end, write_end = os.pipe()
        self.spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"],
                   pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=self.log("Xvfb"))
        os.close(write_end)
        number = read_line(read_end, "Xvfb to report its display")
        return ":" + number

    def start_bus(self):
        read_end, write_end = os.pipe()
        self.spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--print-address={write_end}"],
                   pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=self.log("dbus-daemon"))
        os.close(write_end)
        return read_line(read_end, "the session bus to report its address")

    def log(self, name):
        """A file for a helper's standard error, shown only when the run fails."""
        path = os.path.join(self.root, name + ".log")
        self.logs.append((name, path))
        return open(path, "wb")

    def stop_processes(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.kill()
                process.wait()

    def remove_files(self):
        shutil.rmtree(self.root, ignore_errors=True)


def read_line(fd, what, timeout=START_TIMEOUT):
    data = b""
    deadline = time.monotonic() + timeout
    with os.fdopen(fd, "rb", buffering=0) as stream:
        os.set_blocking(fd, False)
        while b"\n" not in data:
            if time.monotonic() > deadline:
                raise Failure(f"timed out waiting for {what}")
            try:
                chunk = stream.read(256)
            except BlockingIOError:
                chunk = None
            if chunk == b"":
                raise Failure(f"gave up waiting for {what}: it closed its pipe")
            if chunk:
                data += chunk
            else:
                time.sleep(0.02)
    return data.split(b"\n", 1)[0].decode().strip()


def read_outputs(named_paths):
    outputs = []
    for name, path in named_paths:
        if os.path.exists(path):
            with open(path, errors="replace") as stream:
                outputs.append((name, stream.read()))
    return outputs


def utf8_locale():
    available = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    return "en_US.UTF-8" if "en_US.utf8" in available else "C.UTF-8"


def visible_windows(env, title):
    """(id, width, height) of every viewable top-level window named `title`."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                           env=env, capture_output=True, text=True)
    windows = []
    for wid in found.stdout.split():
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid],
                                  env=env, capture_output=True, text=True)
        fields = dict(line.split("=", 1) for line in geometry.stdout.split() if "=" in line)
        if "WIDTH" in fields and "HEIGHT" in fields:
            windows.append((wid, int(fields["WIDTH"]), int(fields["HEIGHT"])))
    return windows


def drop_down_shown(env):
    # Titled like the tray icon's label, for screen readers.
    title = f"Tallyquill, {PROMPTS_TODAY} prompts today"
    return any((w, h) == DROP_DOWN_SIZE for _, w, h in visible_windows(env, title))


def panel_windows(env):
    return [wid for wid, _, _ in visible_windows(env, "Tallyquill")]


def window_property(env, wid, name):
    """xprop's value of one property, as text after the "=", or None."""
    out = subprocess.run(["xprop", "-id", wid, name], env=env, capture_output=True, text=True).stdout
    return out.split("=", 1)[1].strip() if "=" in out else None


class X11:
    """Just enough Xlib to ask a window to close as a window manager's close
    button does (WM_DELETE_WINDOW); xdotool only destroys windows."""

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

    def __init__(self, display):
        self.lib = ctypes.CDLL("libX11.so.6")
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.lib.XInternAtom.restype = ctypes.c_ulong
        self.lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        self.lib.XFlush.argtypes = [ctypes.c_void_p]
        self.lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.lib.XOpenDisplay(display.encode())
        if not self.display:
            raise Failure(f"cannot open X display {display}")

    def close_window(self, wid):
        event = self.ClientMessage()
        event.type = 33  # ClientMessage
        event.window = int(wid)
        event.message_type = self.lib.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = self.lib.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)
        event.data[1] = 0  # CurrentTime
        self.lib.XSendEvent(self.display, int(wid), 0, 0, ctypes.byref(event))
        self.lib.XFlush(self.display)

    def disconnect(self):
        self.lib.XCloseDisplay(self.display)


def tooltip_text(tooltip):
    # (icon name, icon pixmaps, title, description)
    return " ".join(str(part) for part in (tooltip[2], tooltip[3]))


def find_menu_item(layout, label):
    ident, properties, children = layout
    if str(properties.get("label", "")).replace("&", "") == label:
        return int(ident)
    for child in children:
        found = find_menu_item(child, label)
        if found is not None:
            return found
    return None


def qml_trouble(text):
    return [line for line in text.splitlines() if any(marker in line for marker in QML_TROUBLE)]


def run(binary, session, stderr_path):
    address = session.start()
    step(f"X on {session.display}, bus at {address}")

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    watcher = Watcher(bus)
    call = Caller(bus)
    x11 = X11(session.display)

    # The tray host starts after the application, as it may at login: the
    # panel stands in until then, with the bolt as its window icon.
    app = session.spawn([binary], env=session.env, stdout=subprocess.DEVNULL, stderr=open(stderr_path, "wb"))
    panel = wait_for("the panel in place of a tray icon", lambda: panel_windows(session.env), START_TIMEOUT, app)[0]
    if not window_property(session.env, panel, "_NET_WM_ICON"):
        raise Failure("the panel has no window icon (_NET_WM_ICON)")
    step("without a tray host the panel stands in, with its window icon")
    bus.request_name(WATCHER, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    item = wait_for("the tray item to register with a watcher that came late", watcher.registered, STEP_TIMEOUT, app)
    wait_for("the stand-in panel to go once the icon is shown", lambda: not panel_windows(session.env), app=app)
    step(f"a late tray host got the item {item[0]}{item[1]}, and the panel went")

    def item_property(name):
        return call(item[0], item[1], PROPERTIES, "Get", "ss", (ITEM, name))

    wait_for(f"the tooltip to read \"Tallyquill, {PROMPTS_TODAY} prompts today\"",
             lambda: f"Tallyquill, {PROMPTS_TODAY} prompts today" in tooltip_text(item_property("ToolTip")),
             START_TIMEOUT, app)
    pixmaps = item_property("IconPixmap")
    if not pixmaps or not any(len(pixmap[2]) > 0 for pixmap in pixmaps):
        raise Failure("the tray item has no icon pixmap")
    # ARGB in network byte order: the badge's orange reads as such only then.
    # Without a desktop that shows labels, the count is the badge's.
    def has_orange(pixmap):
        data = bytes(pixmap[2])
        return any(data[i] == 255 and data[i + 1] > 230 and 100 < data[i + 2] < 145 and data[i + 3] < 60
                   for i in range(0, len(data), 4))
    if not any(int(p[0]) == 32 and has_orange(p) for p in pixmaps):
        raise Failure("the 32-pixel icon has no orange badge in ARGB big-endian order")
    if str(item_property("XAyatanaLabel")):
        raise Failure("a text label beside a badge, on a desktop that does not show labels")
    step(f"tooltip and icon ({len(pixmaps)} pixmaps) are there")
    if drop_down_shown(session.env):
        raise Failure("the drop-down is on screen before the icon was clicked")

    # A click opens the drop-down; a second one closes it again.
    call(item[0], item[1], ITEM, "Activate", "ii", (640, 10))
    wait_for("the %d×%d drop-down after Activate" % DROP_DOWN_SIZE, lambda: drop_down_shown(session.env), app=app)
    step("Activate opened the drop-down")
    call(item[0], item[1], ITEM, "Activate", "ii", (640, 10))
    wait_for("the drop-down to close on a second Activate", lambda: not drop_down_shown(session.env), app=app)
    step("a second Activate closed it")

    # A second start hands over to the first and leaves at once; the first
    # answers with its drop-down.
    second = session.spawn([binary], env=session.env, stdout=subprocess.DEVNULL,
                           stderr=open(stderr_path + ".second", "wb"))
    try:
        status = second.wait(timeout=STEP_TIMEOUT)
    except subprocess.TimeoutExpired:
        raise Failure(f"a second start was still running after {STEP_TIMEOUT} s")
    if status != 0:
        raise Failure(f"a second start exited with status {status}")
    if app.poll() is not None:
        raise Failure(f"the first instance exited (status {app.returncode}) on a second start")
    wait_for("the drop-down after a second start", lambda: drop_down_shown(session.env), app=app)
    step("a second start exited 0 and the first showed its drop-down")

    menu_path = item_property("Menu")

    def click_menu(label):
        _, layout = call(item[0], menu_path, DBUSMENU, "GetLayout", "iias", (0, -1, dbus.Array([], signature="s")))
        ident = find_menu_item(layout, label)
        if ident is None:
            raise Failure(f"no \"{label}\" in the tray menu: {layout!r}")
        call(item[0], menu_path, DBUSMENU, "Event", "isvu",
             (ident, "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(int(time.time()) & 0xFFFFFFFF)))

    # The pinned panel, closed and opened again, is still above the others
    # and on every workspace: the window says so before any manager maps it.
    def pinned(wid):
        desktop = window_property(session.env, wid, "_NET_WM_DESKTOP")
        state = window_property(session.env, wid, "_NET_WM_STATE") or ""
        return desktop == "4294967295" and "_NET_WM_STATE_ABOVE" in state

    for attempt in ("popped out", "reopened"):
        click_menu("Pop Out")
        panel = wait_for(f"the panel {attempt}", lambda: panel_windows(session.env), app=app)[0]
        wait_for(f"the {attempt} panel pinned to every workspace, above others", lambda: pinned(panel), app=app)
        step(f"the {attempt} panel is on every workspace and above others")
        x11.close_window(panel)
        wait_for("the panel to close", lambda: not panel_windows(session.env), app=app)
    if app.poll() is not None:
        raise Failure("closing the panel while the tray shows the icon ended the application")

    # The host goes away: the panel stands in; a new one takes the item again.
    bus.release_name(WATCHER)
    watcher.items.clear()
    wait_for("the panel once the tray host went away", lambda: panel_windows(session.env), app=app)
    step("the tray host went away and the panel stood in")
    bus.request_name(WATCHER, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    item = wait_for("the item to register with the new host", watcher.registered, app=app)
    wait_for("the stand-in panel to go again", lambda: not panel_windows(session.env), app=app)
    step("a new tray host got the item again, and the panel went")
    x11.disconnect()

    started = time.monotonic()
    click_menu("Quit Tallyquill")
    deadline = time.monotonic() + EXIT_TIMEOUT
    while app.poll() is None and time.monotonic() < deadline:
        pump(0.1)
    if app.poll() is None:
        raise Failure(f"still running {EXIT_TIMEOUT} s after \"Quit Tallyquill\"")
    if app.returncode != 0:
        raise Failure(f"exited with status {app.returncode} after \"Quit Tallyquill\"")
    step(f"\"Quit Tallyquill\" ended it with status 0 after {time.monotonic() - started:.2f} s")


def main():
    if len(sys.argv) != 2:
        print("usage: run PATH-TO-TALLYQUILL", file=sys.stderr)
        return 2
    binary = os.path.abspath(sys.argv[1])
    for tool in ("Xvfb", "dbus-daemon", "xdotool"):
        if not shutil.which(tool):
            print(f"smoke: {tool} is missing (scripts/install-deps installs it)", file=sys.stderr)
            return 1

    session = Session()
    # Interrupted, it still cleans up and shows what the application said.
    def interrupted(number, frame):
        raise Failure(f"interrupted by signal {number}")
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, interrupted)
    stderr_path = os.path.join(session.root, "app.stderr")
    failure = None
    try:
        run(binary, session, stderr_path)
    except Failure as error:
        failure = str(error)
    except dbus.exceptions.DBusException as error:
        failure = f"D-Bus: {error}"
    finally:
        session.stop_processes()
        app_outputs = read_outputs([("first instance", stderr_path), ("second instance", stderr_path + ".second")])
        helper_outputs = read_outputs(session.logs)
        session.remove_files()

    if failure is None:
        trouble = [line for _, text in app_outputs for line in qml_trouble(text)]
        if trouble:
            failure = "QML trouble on standard error:\n  " + "\n  ".join(trouble)
    if failure is None:
        step("passed")
        return 0
    print(f"smoke: FAILED: {failure}", file=sys.stderr)
    for name, text in app_outputs + [(name, text) for name, text in helper_outputs if text]:
        print(f"--- standard error of the {name} ---\n{text}--- end ---", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
