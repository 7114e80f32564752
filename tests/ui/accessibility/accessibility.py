"""What a screen reader finds in the floating panel, and what it can do there.

Run by ./run inside a private session bus, with X and the environment set up
and the fixture logs in SCRATCH/logs dated TODAY. Starts the accessibility
bus and the real binary (no tray host, so it shows its panel), then reads and
drives the panel over AT-SPI only: the day and its prompt count, the prompt
rows, stepping to the day before and back, opening a row and its technical
details. On a failure it prints the accessible tree it last saw.

usage: accessibility.py PATH-TO-TALLYQUILL SCRATCH TODAY(YYYY-MM-DD)
"""

import ctypes
import datetime
import os
import signal
import subprocess
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

# Generous: a loaded two-core machine may take seconds to start Qt and QML,
# and the first import reads every fixture log.
START_TIMEOUT = 40
STEP_TIMEOUT = 15

CODEX_PROMPT = "Explain how the draft and the router interact in this codebase."
CLAUDE_PROMPT = "Add a retry with backoff to the upload client and cover it with a test."
YESTERDAY_PROMPT = "Late one: rename the config loader"

QML_TROUBLE = ("qrc:/", "QML", "ReferenceError", "TypeError", "Cannot assign")

S = Atspi.StateType


class Failure(Exception):
    pass


def step(message):
    print("accessibility: " + message, flush=True)


PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36


def prctl(option, value):
    ctypes.CDLL(None, use_errno=True).prctl(option, value, 0, 0, 0)


def dies_with_parent(number):
    """For preexec_fn: the child gets signal `number` when this process ends,
    however it ends."""
    return lambda: prctl(PR_SET_PDEATHSIG, number)


def children():
    pids = []
    for task in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{task}/children") as stream:
                pids += [int(pid) for pid in stream.read().split()]
        except OSError:
            pass
    return pids


def end_descendants(timeout=5):
    """Ends and reaps whatever is left below this process. As subreaper it
    inherits the accessibility bus and its registry when their parents end,
    so nothing is left running or unreaped."""
    deadline = time.monotonic() + timeout
    signalled = set()
    while True:
        while True:
            try:
                pid, _ = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                return
            if pid == 0:
                break
        for pid in children():
            number = signal.SIGKILL if time.monotonic() > deadline else signal.SIGTERM
            if pid not in signalled or number == signal.SIGKILL:
                try:
                    os.kill(pid, number)
                except ProcessLookupError:
                    pass
                signalled.add(pid)
        time.sleep(0.05)


class Node:
    """One accessible as read in a single walk of the tree."""

    def __init__(self, accessible, role, name, description, states, depth):
        self.accessible = accessible
        self.role = role
        self.name = name
        self.description = description
        self.states = states
        self.depth = depth
        self.children = []
        self.laid_out = None

    @property
    def showing(self):
        return S.SHOWING in self.states

    @property
    def visible(self):
        """Shown, though perhaps scrolled out of the window. Qt 6.4 leaves
        VISIBLE off items outside the window too, but gives them their place
        on the screen, where a hidden item has an empty one."""
        if S.VISIBLE in self.states:
            return True
        if self.laid_out is None:
            try:
                box = Atspi.Component.get_extents(self.accessible, Atspi.CoordType.SCREEN)
                self.laid_out = box.width > 0 and box.height > 0
            except GLib.Error:
                self.laid_out = False
        return self.laid_out

    @property
    def sensitive(self):
        return S.SENSITIVE in self.states and S.ENABLED in self.states

    def walk(self):
        yield self
        for child in self.children:
            yield from child.walk()

    def line(self):
        flags = [nick for state, nick in ((S.VISIBLE, "visible"), (S.SHOWING, "showing"),
                                          (S.SENSITIVE, "sensitive"), (S.CHECKED, "checked"))
                 if state in self.states]
        text = f"{'  ' * self.depth}[{self.role}] {self.name!r}"
        if self.description:
            text += f" ({self.description})"
        return text + (" " + ",".join(flags) if flags else "")


def read_tree(accessible, depth=0):
    """The subtree under `accessible`; parts that vanish while being read
    (a day change replaces the rows) are left out, the next poll sees them."""
    try:
        node = Node(accessible, accessible.get_role_name(), accessible.get_name() or "",
                    accessible.get_description() or "",
                    set(accessible.get_state_set().get_states()), depth)
        count = accessible.get_child_count()
    except GLib.Error:
        return None
    for index in range(count):
        try:
            child = accessible.get_child_at_index(index)
        except GLib.Error:
            continue
        if child is not None:
            sub = read_tree(child, depth + 1)
            if sub is not None:
                node.children.append(sub)
    return node


class Panel:
    """The application as AT-SPI shows it, read afresh on every look."""

    def __init__(self):
        self.process = None
        self.application = None
        self.seen = []
        self.last_tree = None

    def find_application(self):
        self.seen = []
        desktop = Atspi.get_desktop(0)
        for index in range(desktop.get_child_count()):
            candidate = desktop.get_child_at_index(index)
            name = (candidate.get_name() or "") if candidate is not None else ""
            self.seen.append(name)
            if name.lower() == "tallyquill":
                # Read every value anew: what changes must not come from a cache.
                candidate.set_cache_mask(Atspi.Cache.NONE)
                return candidate
        return None

    def tree(self):
        """The whole application, and the one window it shows: the panel (the
        drop-down is there too, hidden)."""
        app = read_tree(self.application)
        if app is None:
            return None, None
        self.last_tree = app
        shown = [frame for frame in app.children if frame.showing and frame.name == "Tallyquill"]
        return app, (shown[0] if len(shown) == 1 else None)

    def wait(self, what, predicate, timeout=STEP_TIMEOUT):
        """Polls `predicate(panel window tree)` until it returns something."""
        deadline = time.monotonic() + timeout
        while True:
            if self.process.poll() is not None:
                raise Failure(f"the application exited (status {self.process.returncode}) "
                              f"while waiting for {what}")
            try:
                _, window = self.tree()
                result = predicate(window) if window is not None else None
            except GLib.Error:
                result = None
            if result:
                return result
            if time.monotonic() > deadline:
                raise Failure(f"timed out after {timeout} s waiting for {what}")
            time.sleep(0.15)

    def press(self, node):
        """The button's first action, as a screen reader presses it."""
        with warnings.catch_warnings():
            # Deprecated for a get_name that these bindings do not offer.
            warnings.simplefilter("ignore", DeprecationWarning)
            name = Atspi.Action.get_action_name(node.accessible, 0)
        if name != "Press":
            raise Failure(f"the first action of {node.line().strip()} is {name!r}, not Press")
        if not node.accessible.do_action(0):
            raise Failure(f"pressing {node.line().strip()} was refused")


def shown(window, role, name=None, starts=None, contains=None, within=None):
    """The visible nodes of `role` in `window` (or under `within`) whose name
    is `name`, starts with `starts` or contains `contains`."""
    found = []
    for node in (within or window).walk():
        if node.role != role or not node.visible:
            continue
        if name is not None and node.name != name:
            continue
        if starts is not None and not node.name.startswith(starts):
            continue
        if contains is not None and contains not in node.name:
            continue
        found.append(node)
    return found


def one(window, role, name):
    nodes = shown(window, role, name)
    return nodes[0] if len(nodes) == 1 else None


def day_shows(title, count, rows):
    """A predicate: the day bar reads `title` and `count`, and a row button
    is named after each prompt in `rows`."""
    def check(window):
        if not (one(window, "label", title) and one(window, "label", count)):
            return None
        buttons = [one(window, "push button", row) for row in rows]
        return buttons if all(buttons) else None
    return check


def abbreviated(day):
    # The English abbreviated date the day bar shows; strftime's %b is the C
    # locale's, which is English whatever LANG says.
    return f"{day.strftime('%b')} {day.day}, {day.year}"


def start_accessibility_bus(launcher):
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    deadline = time.monotonic() + START_TIMEOUT
    while True:
        if launcher.poll() is not None:
            raise Failure(f"at-spi-bus-launcher exited with status {launcher.returncode}")
        try:
            # Not started on demand: a second launcher would race this one.
            reply = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                      GLib.VariantType.new("(s)"), Gio.DBusCallFlags.NO_AUTO_START, 2000, None)
            address = reply.unpack()[0]
            if address:
                return address
        except GLib.Error:
            pass
        if time.monotonic() > deadline:
            raise Failure("the accessibility bus did not come up")
        time.sleep(0.1)


def check_today(panel, toolkit_reports_disabled):
    window = panel.wait("\"Today\" with \"5 prompts\" and the Codex and Claude Code rows after the first import",
                        lambda w: w if day_shows("Today", "5 prompts", [CODEX_PROMPT, CLAUDE_PROMPT])(w) else None,
                        START_TIMEOUT)
    step("today: \"Today\", \"5 prompts\" and the prompt rows are there")

    if not one(window, "heading", "TALLYQUILL"):
        raise Failure("no heading \"TALLYQUILL\"")
    if not one(window, "heading", "Prompt log"):
        raise Failure("no heading \"Prompt log\"")
    for prompt, provider in ((CODEX_PROMPT, "Codex · "), (CLAUDE_PROMPT, "Claude Code · ")):
        row = one(window, "push button", prompt)
        if row.description != "Collapsed":
            raise Failure(f"the row {prompt!r} says {row.description!r}, not \"Collapsed\"")
        if not shown(window, "label", starts=provider, within=row):
            raise Failure(f"the row {prompt!r} has no summary starting {provider!r}")

    # Decorations stay out of the way: no bolt from the brand, no unnamed
    # picture; and no control a screen reader could only call "button".
    for node in panel.last_tree.walk():
        if "bolt" in node.name.lower() or (node.role in ("image", "icon") and not node.name):
            raise Failure(f"a decoration is exposed: {node.line().strip()}")
    unnamed = [node for node in window.walk()
               if node.visible and node.role in ("push button", "toggle button", "check box") and not node.name]
    if unnamed:
        raise Failure("buttons without a name: " + "; ".join(node.line().strip() for node in unnamed))

    next_day = one(window, "push button", "Next day")
    if next_day is None:
        raise Failure("no \"Next day\" button")
    if toolkit_reports_disabled and next_day.sensitive:
        raise Failure("\"Next day\" is offered as enabled on today")
    step("headings, row summaries, hidden decorations and named buttons checked")


def run(binary, scratch, today, panel):
    started = []
    try:
        # Told to end with a SIGTERM, the launcher takes its bus down with it.
        with open(os.path.join(scratch, "at-spi-bus-launcher.log"), "wb") as log:
            launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately", "--a11y=1"],
                                        stdout=log, stderr=subprocess.STDOUT,
                                        preexec_fn=dies_with_parent(signal.SIGTERM))
        started.append(launcher)
        address = start_accessibility_bus(launcher)
        step(f"accessibility bus at {address}")

        with open(os.path.join(scratch, "app.stderr"), "wb") as stderr:
            app = subprocess.Popen([binary], stdout=subprocess.DEVNULL, stderr=stderr,
                                   preexec_fn=dies_with_parent(signal.SIGKILL))
        started.insert(0, app)
        panel.process = app
        drive(panel, today)
    finally:
        for process in started:
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        end_descendants()

    stderr_path = os.path.join(scratch, "app.stderr")
    with open(stderr_path, errors="replace") as stream:
        trouble = [line for line in stream.read().splitlines() if any(mark in line for mark in QML_TROUBLE)]
    if trouble:
        raise Failure("QML trouble on standard error:\n  " + "\n  ".join(trouble))


def drive(panel, today):
    deadline = time.monotonic() + START_TIMEOUT
    while panel.application is None:
        if panel.process.poll() is not None:
            raise Failure(f"the application exited with status {panel.process.returncode} before it showed up")
        if time.monotonic() > deadline:
            raise Failure(f"no application \"Tallyquill\" on the accessibility desktop after {START_TIMEOUT} s "
                          f"(there: {panel.seen})")
        try:
            panel.application = panel.find_application()
        except GLib.Error:
            pass
        if panel.application is None:
            time.sleep(0.2)
    toolkit = f"{panel.application.get_toolkit_name()} {panel.application.get_toolkit_version()}"
    step(f"the application is on the accessibility desktop ({toolkit})")

    # Qt 6.4 reports no disabled state for Qt Quick items at all (Item.enabled
    # never reaches AT-SPI); later Qt does, and then it is checked too.
    version = tuple(int(part) for part in panel.application.get_toolkit_version().split(".")[:2]
                    if part.isdigit())
    reports_disabled = panel.application.get_toolkit_name() != "Qt" or version > (6, 4)
    if not reports_disabled:
        step(f"{toolkit} reports no disabled state; \"Next day\" is checked by what pressing it does")

    check_today(panel, reports_disabled)

    def button(name):
        return panel.wait(f"a \"{name}\" button", lambda w: one(w, "push button", name))

    # The day by project opens on its button; each project is read as one
    # line, its name with its prompts and amount.
    by_project = button("By project")
    if by_project.description != "Collapsed":
        raise Failure(f"\"By project\" says {by_project.description!r} before it was pressed")
    panel.press(by_project)
    lines = panel.wait("the project lines \"api, 3 prompts, …\" and \"app, 2 prompts, …\"",
                       lambda w: (shown(w, "label", starts="api, 3 prompts, $"),
                                  shown(w, "label", starts="app, 2 prompts, $"))
                       if shown(w, "label", starts="api, 3 prompts, $")
                       and shown(w, "label", starts="app, 2 prompts, $") else None)
    step(f"By project open: {lines[0][0].name!r}, {lines[1][0].name!r}")

    yesterday = abbreviated(today - datetime.timedelta(days=1))
    # On today "Next day" leads nowhere: pressed anyway, one "Previous day"
    # must still land on the day before.
    panel.press(button("Next day"))
    panel.press(button("Previous day"))
    panel.wait(f"\"{yesterday}\" with \"1 prompt\" and {YESTERDAY_PROMPT!r}",
               day_shows(yesterday, "1 prompt", [YESTERDAY_PROMPT]))
    step(f"Previous day: \"{yesterday}\", \"1 prompt\", {YESTERDAY_PROMPT!r}")
    if reports_disabled and not button("Next day").sensitive:
        raise Failure(f"\"Next day\" is offered as disabled on {yesterday}")

    panel.press(button("Next day"))
    window = panel.wait("\"Today\" again after Next day",
                        lambda w: w if day_shows("Today", "5 prompts", [CODEX_PROMPT])(w) else None)
    if reports_disabled and one(window, "push button", "Next day").sensitive:
        raise Failure("\"Next day\" is offered as enabled on today after coming back")
    step("Next day: back on \"Today\"")

    # A row opens on its disclosure button, named after the prompt.
    panel.press(button(CODEX_PROMPT))
    row = panel.wait("the Codex row to say \"Expanded\"",
                     lambda w: next((n for n in shown(w, "push button", CODEX_PROMPT)
                                     if n.description == "Expanded"), None))
    if S.CHECKED not in row.states:
        raise Failure(f"the open row is not checked: {row.line().strip()}")
    details = panel.wait("a \"Technical details\" button under the open row",
                         lambda w: one(w, "push button", "Technical details"))
    if details.description != "Collapsed":
        raise Failure(f"\"Technical details\" says {details.description!r} before it was pressed")
    panel.press(details)

    def technical_texts(window):
        fresh = shown(window, "label", contains="fresh in · ")
        source = shown(window, "label", name="Token count recorded in logs")
        return (fresh, source) if fresh and source else None
    fresh, _ = panel.wait("the technical details (\"… fresh in · …\", \"Token count recorded in logs\")",
                          technical_texts)
    panel.wait("\"Technical details\" to say \"Expanded\"",
               lambda w: next((n for n in shown(w, "push button", "Technical details")
                               if n.description == "Expanded"), None))
    step(f"row and technical details open: {fresh[0].name!r}")

    # The open row records what the provider's bill said: its menu and the
    # menu's items are pressed as a screen reader presses them.
    def named(name):
        return lambda w: next((n for n in w.walk() if n.name == name and n.visible), None)
    panel.press(panel.wait("a \"Record from provider bill\" menu button", named("Record from provider bill")))
    # A menu item offers focus first; its "Press" comes after.
    item = panel.wait("\"Confirm covered by plan\" in the menu", named("Confirm covered by plan"))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        actions = [Atspi.Action.get_action_name(item.accessible, i)
                   for i in range(Atspi.Action.get_n_actions(item.accessible))]
    if "Press" not in actions or not item.accessible.do_action(actions.index("Press")):
        raise Failure(f"{item.line().strip()} cannot be pressed (actions: {actions})")
    panel.wait("the badge \"Included in plan, recorded by you\" and an \"Edit billing record\" menu",
               lambda w: named("Included in plan, recorded by you")(w) and named("Edit billing record")(w))
    step("Record from provider bill: Confirm covered by plan recorded")

    # The link-styled button acts on a press like the others.
    panel.press(button("Account"))
    panel.press(button("Hide account"))
    button("Account")
    step("Account and Hide account pressed")


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    binary, scratch = sys.argv[1], sys.argv[2]
    today = datetime.date.fromisoformat(sys.argv[3])
    # Ended with its session (./run stopped), it still ends what it started.
    prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    prctl(PR_SET_CHILD_SUBREAPER, 1)
    if os.getppid() == 1:
        print("accessibility: the session ended before the test began", file=sys.stderr)
        return 1

    def interrupted(number, frame):
        raise Failure(f"interrupted by signal {number}")
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, interrupted)

    panel = Panel()
    try:
        run(binary, scratch, today, panel)
        step("passed")
        return 0
    except (Failure, GLib.Error) as error:
        failure = str(error)
    print(f"accessibility: FAILED: {failure}", file=sys.stderr)
    if datetime.datetime.now(datetime.timezone.utc).date() != today:
        print("accessibility: the day changed during the run; the fixture is dated the day before",
              file=sys.stderr)
    if panel.last_tree is not None:
        print("--- the accessible tree last seen ---", file=sys.stderr)
        for node in panel.last_tree.walk():
            print(node.line(), file=sys.stderr)
        print("--- end ---", file=sys.stderr)
    for name in ("app.stderr", "at-spi-bus-launcher.log"):
        path = os.path.join(scratch, name)
        if os.path.exists(path) and os.path.getsize(path):
            with open(path, errors="replace") as stream:
                print(f"--- {name} ---\n{stream.read()}--- end ---", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
