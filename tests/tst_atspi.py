#!/usr/bin/python3
"""The real KVT3_Demo as a screen reader sees it, over AT-SPI.

The test starts a private D-Bus session with an accessibility bus of its own
(at-spi-bus-launcher, which has at-spi2-registryd started on it), the
simulated unit on COM3 and the program on the suite's X display with
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1, and talks to the program with pyatspi, the
client library a screen reader uses. It stops all of them at the end.

Checked: the window is a frame; every push button's press action has its
key as binding, enabled or not; the status line's description of a port that
will not open is one text with the command in it whole; a key of a disabled
button does nothing; every key does what a click on its button does.

Usage: tst_atspi.py --program build/bin/KVT3_Demo --unit build/bin/kvt3-unit-sim
(with DISPLAY set; ./test runs it under its Xvfb).
"""

import argparse
import ctypes
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import warnings

# Far beyond anything these take, even on a busy machine: only a hang reaches it.
CEILING = 30.0
POLL = 0.05

# The README's keys, by the button's caption.
KEYS = {
    '終了': 'Alt+Q',
    '接続確認': 'Alt+C',
    '計測開始': 'Alt+M',
    'シフトON': 'Alt+Z',
    'シフト解除': 'Alt+X',
    '読出し': 'Alt+R',
    '設定': 'Alt+W',
    '開始': 'Alt+P',
    '停止': 'Alt+O',
    'リセット': 'Alt+E',
}
# 計測開始 reads 計測停止 while measuring.
KEYS_BY_CAPTION = dict(KEYS, 計測停止=KEYS['計測開始'])

# What a click on each unit-command button does while connected: the status
# text and the one command the unit receives. Consecutive rows leave
# different texts, so that each row's text shows its own press.
COMMANDS = [
    ('読出し', '計測周波数読出し完了 ...', 'F?'),
    ('設定', '計測周波数変更完了 ...', 'F0'),
    ('シフトON', 'ゼロシフト設定', 'ZS'),
    ('シフト解除', 'ゼロシフト解除', 'ZR'),
    ('開始', 'ピークホールド開始', 'PS'),
    ('リセット', 'ピークホールドリセット', 'PR'),
    ('停止', 'ピークホールド停止', 'PH'),
]

NOT_FOUND = 'CommPort が見つかりません'
CONNECTED = re.compile(r'^KVT3 ユニット接続確認できました : \S+$')
MEASURING = '計測開始...'
STOPPED = '計測停止...'
READINGS = {'M', 'PP', 'PM'}

ARGS = None


def wait_for(predicate, what, ceiling=CEILING):
    """Polls `predicate` until it gives a true value, which it returns."""
    deadline = time.monotonic() + ceiling
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError('no %s within %.0f s' % (what, ceiling))
        time.sleep(POLL)


def become_subreaper():
    """Orphaned descendants (the registry, the bus launcher's own bus) come
    to this process, which waits for them at the end."""
    libc = ctypes.CDLL(None, use_errno=True)
    pr_set_child_subreaper = 36
    libc.prctl(pr_set_child_subreaper, 1, 0, 0, 0)


def children():
    """Pids of the processes whose parent is this one."""
    found = []
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % entry) as stat:
                fields = stat.read().rsplit(')', 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == os.getpid():
            found.append(int(entry))
    return found


def stop(process):
    """SIGTERM, as a user ends it; kills it only if it hangs."""
    if process is None:
        return
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(CEILING)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(CEILING)
    if process.stdout:
        process.stdout.close()


def reap_the_rest():
    deadline = time.monotonic() + CEILING
    pids = children()
    for pid in pids:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    while pids and time.monotonic() < deadline:
        for pid in list(pids):
            try:
                done, _ = os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                done = pid
            if done:
                pids.remove(pid)
        time.sleep(POLL)
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)


def xdotool(*args):
    return subprocess.run(['xdotool', *args], capture_output=True, text=True,
                          timeout=CEILING).stdout.strip()


class Session:
    """The private D-Bus session, its accessibility bus, the unit and the
    program, with their folders."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory(prefix='kvt3-atspi.')
        self.runtime = os.path.join(self.dir.name, 'runtime')
        self.config = os.path.join(self.dir.name, 'config')
        self.links = os.path.join(self.config, 'KVT3_Demo', 'ports')
        self.unit_log = os.path.join(self.dir.name, 'unit.log')
        os.mkdir(self.runtime, 0o700)
        os.makedirs(self.links)
        self.bus = self.launcher = self.unit = self.program = None
        self.env = dict(os.environ)
        for name in ('AT_SPI_BUS_ADDRESS', 'XDG_SESSION_ID', 'DBUS_SESSION_BUS_ADDRESS',
                     'WAYLAND_DISPLAY', 'QT_QPA_PLATFORM'):
            self.env.pop(name, None)
        self.env.update(XDG_RUNTIME_DIR=self.runtime, XDG_CONFIG_HOME=self.config,
                        GSETTINGS_BACKEND='memory')

    def start_bus(self):
        """A session bus that activates nothing: what runs on it, this test
        starts itself."""
        config = os.path.join(self.dir.name, 'session.conf')
        with open(config, 'w') as out:
            out.write('<busconfig><type>session</type>'
                      '<listen>unix:dir=%s</listen><auth>EXTERNAL</auth>'
                      '<policy context="default">'
                      '<allow send_destination="*" eavesdrop="true"/>'
                      '<allow eavesdrop="true"/><allow own="*"/>'
                      '</policy></busconfig>\n' % self.runtime)
        self.bus = subprocess.Popen(
            ['dbus-daemon', '--config-file=' + config, '--nofork', '--print-address=1'],
            stdout=subprocess.PIPE, text=True, env=self.env)
        address = self.bus.stdout.readline().strip()
        if not address:
            raise RuntimeError('dbus-daemon gave no address')
        self.env['DBUS_SESSION_BUS_ADDRESS'] = address

        # Without DISPLAY the launcher leaves the suite's X server alone (it
        # would announce its bus on the root window, for every program there).
        launcher_env = dict(self.env)
        launcher_env.pop('DISPLAY', None)
        self.launcher = subprocess.Popen(
            ['/usr/libexec/at-spi-bus-launcher', '--launch-immediately'], env=launcher_env)

        from gi.repository import Gio, GLib
        connection = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

        def a11y_address():
            try:
                reply = connection.call_sync(
                    'org.a11y.Bus', '/org/a11y/bus', 'org.a11y.Bus', 'GetAddress', None,
                    GLib.VariantType('(s)'), Gio.DBusCallFlags.NO_AUTO_START, 5000, None)
            except GLib.Error:
                return None
            return reply.unpack()[0]
        # The client goes straight to that bus; the program finds it the way
        # it does on a desktop, through the session bus.
        os.environ['AT_SPI_BUS_ADDRESS'] = wait_for(a11y_address, 'accessibility bus')
        os.environ['DBUS_SESSION_BUS_ADDRESS'] = address

    def start_unit(self):
        self.unit = subprocess.Popen(
            [ARGS.unit, '--com', '3', '--link-dir', self.links, '--log', self.unit_log],
            stdout=subprocess.PIPE, text=True, env=self.env)
        line = self.unit.stdout.readline()
        if not re.match(r'^kvt3-unit-sim: COM3 -> /dev/pts/\d+ ', line):
            raise RuntimeError('the unit did not start: %r' % line)

    def commands(self):
        """The commands the unit has received, in order."""
        try:
            with open(self.unit_log, encoding='ascii', errors='replace') as log:
                lines = log.read().split('\n')[:-1]  # the last one may be half written
        except FileNotFoundError:
            return []
        return [line.split(' ', 2)[2] for line in lines if line.split(' ')[1:2] == ['RX']]

    def start_program(self):
        env = dict(self.env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON='1', QT_QPA_PLATFORM='xcb')
        self.program = subprocess.Popen([ARGS.program], env=env)

    def stop(self):
        stop(self.program)
        stop(self.unit)
        stop(self.launcher)
        stop(self.bus)
        reap_the_rest()
        self.dir.cleanup()


def walk(accessible):
    for child in accessible:
        if child is None:
            continue
        yield child
        yield from walk(child)


class TestAtSpi(unittest.TestCase):
    """One session, in steps that build on each other."""

    @classmethod
    def setUpClass(cls):
        become_subreaper()
        cls.session = Session()
        try:
            cls.session.start_bus()
            # A link that leads nowhere: the first check cannot open COM3.
            cls.unplugged = os.path.join(cls.session.dir.name, 'unplugged')
            os.symlink(cls.unplugged, os.path.join(cls.session.links, 'COM3'))
            cls.session.start_program()
            import pyatspi
            from gi.repository import Atspi
            # Calls wait far longer than the default 0.8 s for a program
            # that a busy machine keeps waiting.
            Atspi.set_timeout(int(CEILING * 1000), int(CEILING * 1000))
            cls.pyatspi = pyatspi
            cls.frame = wait_for(cls.find_frame, 'window on the accessibility bus')
            cls.window_id = wait_for(
                lambda: xdotool('search', '--all', '--onlyvisible', '--pid',
                                str(cls.session.program.pid), '--name', '^KVT3 Demo$'),
                'X window').split('\n')[0]
        except BaseException:
            cls.session.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.session.stop()

    @classmethod
    def find_frame(cls):
        desktop = cls.pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is None or app.get_process_id() != cls.session.program.pid:
                continue
            for window in app:
                if window is not None and window.name == 'KVT3 Demo':
                    return window
        return None

    # --- helpers ------------------------------------------------------------

    def fresh(self, accessible):
        accessible.clear_cache()
        return accessible

    def controls(self, role):
        return [c for c in walk(self.fresh(self.frame)) if c.getRole() == role]

    def control(self, role, *names):
        for c in self.controls(role):
            if self.fresh(c).name in names:
                return c
        self.fail('no %s named %s' % (role, ' or '.join(names)))

    def button(self, *names):
        return self.control(self.pyatspi.ROLE_PUSH_BUTTON, *names)

    def status_line(self):
        if not hasattr(self, '_status_line'):
            type(self)._status_line = self.control(self.pyatspi.ROLE_TEXT, '状態')
        return self._status_line

    def status(self):
        return self.status_line().queryText().getText(0, -1)

    def enabled(self, accessible):
        return self.fresh(accessible).getState().contains(self.pyatspi.STATE_ENABLED)

    def focus_the_window(self):
        """Keys go to the active window; without a window manager the test
        gives it the input focus, and waits until the window says it is
        active."""
        def active():
            xdotool('windowfocus', self.window_id)
            return self.fresh(self.frame).getState().contains(self.pyatspi.STATE_ACTIVE)
        wait_for(active, 'active window')

    def press(self, key):
        self.focus_the_window()
        xdotool('key', '--clearmodifiers', key.lower())

    def click(self, accessible):
        """A mouse click in the middle of the control, where AT-SPI says it
        is. The pointer leaves the window at once, before a tooltip could
        show (a press cancels the one pending) and cover the next control."""
        x, y, w, h = self.fresh(accessible).queryComponent().getExtents(
            self.pyatspi.DESKTOP_COORDS)
        fx, fy, fw, fh = self.frame.queryComponent().getExtents(self.pyatspi.DESKTOP_COORDS)
        park = (0, 0) if fx > 0 or fy > 0 else (fx + fw + 1, fy + fh + 1)
        xdotool('mousemove', str(x + w // 2), str(y + h // 2), 'click', '1',
                'mousemove', str(park[0]), str(park[1]))

    def act(self, how, name, status):
        """Presses the button by key or click, waits for the status text it
        leaves, and gives the commands the unit received meanwhile."""
        before = len(self.session.commands())
        if how == 'key':
            self.press(KEYS_BY_CAPTION[name])
        else:
            self.click(self.button(name))
        wait_for(lambda: self.status() == status, 'status %r after %s %s' % (status, how, name))
        return [c for c in self.session.commands()[before:] if c not in READINGS]

    # --- the steps ----------------------------------------------------------

    def test_1_window_is_a_frame(self):
        self.assertEqual(self.frame.getRole(), self.pyatspi.ROLE_FRAME)
        self.assertEqual(self.frame.name, 'KVT3 Demo')
        self.focus_the_window()

    def test_2_every_button_has_its_key(self):
        buttons = self.controls(self.pyatspi.ROLE_PUSH_BUTTON)
        self.assertEqual(sorted(self.fresh(b).name for b in buttons), sorted(KEYS))
        for b in buttons:
            with self.subTest(button=b.name):
                action = b.queryAction()
                self.assertGreaterEqual(action.nActions, 1)
                self.assertEqual(action.getName(0), 'Press')
                self.assertEqual(action.getKeyBinding(0), KEYS[b.name])
                self.assertIn('(%s)' % KEYS[b.name], b.description)
        # Most are disabled now, and have their key all the same.
        self.assertFalse(self.enabled(self.button('計測開始')))

    def test_3_port_failure_is_one_description(self):
        self.press(KEYS['接続確認'])
        wait_for(lambda: self.status() == NOT_FOUND, 'failed check')
        description = self.fresh(self.status_line()).description
        self.assertNotIn('\n', description)
        self.assertIn('COM3 maps to %s through the link' % self.unplugged, description)
        self.assertIn('(ls -l /dev/serial/by-id)', description)

    def test_4_key_of_a_disabled_button_does_nothing(self):
        os.remove(os.path.join(self.session.links, 'COM3'))
        self.session.start_unit()
        # The disabled buttons' keys first, then the check's: the unit gets
        # the check alone.
        for name in ('計測開始', 'シフトON', '読出し', 'リセット'):
            self.assertFalse(self.enabled(self.button(name)))
            self.press(KEYS[name])
        self.press(KEYS['接続確認'])
        wait_for(lambda: CONNECTED.match(self.status()), 'connection')
        self.assertEqual(self.session.commands(), ['?', 'U?', 'V?'])
        self.assertEqual(self.fresh(self.status_line()).description, '')

    def test_5_each_key_does_what_the_click_does(self):
        for name, status, command in COMMANDS:
            self.assertTrue(self.enabled(self.button(name)), name)
        done = {}
        for how in ('click', 'key'):
            for name, status, command in COMMANDS:
                with self.subTest(how=how, button=name):
                    done[how, name] = self.act(how, name, status)
                    self.assertEqual(done[how, name], [command])

        # Start and stop, each both ways; the value field reads meanwhile.
        value = self.control(self.pyatspi.ROLE_TEXT, '計測値')
        for start, end in (('key', 'click'), ('click', 'key')):
            with self.subTest(start=start, stop=end):
                self.assertEqual(self.act(start, '計測開始', MEASURING), ['F?'])
                self.button('計測停止')
                first = wait_for(lambda: re.match(r'^[+-]\d{4}\.\d{2}$',
                                                  value.queryText().getText(0, -1)),
                                 'a reading').group(0)
                wait_for(lambda: value.queryText().getText(0, -1) != first, 'the next reading')
                self.assertEqual(self.act(end, '計測停止', STOPPED), [])
                self.button('計測開始')

    def test_6_quit_key_ends_the_program(self):
        self.press(KEYS['終了'])
        self.assertEqual(self.session.program.wait(CEILING), 0)


def main():
    global ARGS
    # pyatspi's own use of deprecated libatspi calls, and gi's importer.
    warnings.filterwarnings('ignore', category=DeprecationWarning, module='pyatspi')
    warnings.filterwarnings('ignore', category=ImportWarning)
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--program', required=True)
    parser.add_argument('--unit', required=True)
    ARGS, rest = parser.parse_known_args()
    if not os.environ.get('DISPLAY'):
        print('tst_atspi: needs an X display (./test gives one)', file=sys.stderr)
        return 1
    # warnings=False: keep the filters above (unittest would reset them).
    unittest.main(argv=[sys.argv[0], *rest], failfast=True, verbosity=2, warnings=False)


if __name__ == '__main__':
    sys.exit(main())
