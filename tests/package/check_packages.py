#!/usr/bin/env python3
"""Checks the Debian packages that scripts/package.sh builds.

Reads gravix-client, gravix-server and gravix-config of the given version
from the package folder ($GRAVIX_DEB_DIR, else build-deb/ in the source tree)
and checks their files, control data, dependencies (computed from the
binaries), versions, icons and shell completion; installs, upgrades, removes
and purges them in a chroot over an overlay of this machine (no service
manager runs there, as in an image build); and runs lintian, which must
report no error.

Exits 77 (CTest's skip) with one line when the packages are not built.
"""

import argparse
import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

SKIP = 77
ARGS = None  # set by main(): source, version, deb_dir

CLIENT_FILES = {
    "/usr/bin/gravix-client": "-rwxr-xr-x",
    "/usr/share/man/man1/gravix-client.1.gz": "-rw-r--r--",
    "/usr/share/bash-completion/completions/gravix-client": "-rw-r--r--",
    "/usr/share/doc/gravix-client/copyright": "-rw-r--r--",
    "/usr/share/doc/gravix-client/changelog.gz": "-rw-r--r--",
}

SERVER_FILES = {
    "/usr/sbin/gravixsrv": "-rwxr-xr-x",
    "/usr/bin/gravix-labdb": "-rwxr-xr-x",
    "/usr/lib/systemd/system/gravix.service": "-rw-r--r--",
    "/usr/lib/sysusers.d/gravix.conf": "-rw-r--r--",
    "/usr/lib/tmpfiles.d/gravix.conf": "-rw-r--r--",
    "/etc/gravix/registry.reg": "-rw-r--r--",
    "/etc/gravix/gravix.conf": "-rw-r--r--",
    "/usr/share/man/man8/gravixsrv.8.gz": "-rw-r--r--",
    "/usr/share/man/man1/gravix-labdb.1.gz": "-rw-r--r--",
    "/usr/share/man/man5/gravix.conf.5.gz": "-rw-r--r--",
    "/usr/share/bash-completion/completions/gravixsrv": "-rw-r--r--",
    "/usr/share/bash-completion/completions/gravix-labdb": "-rw-r--r--",
    "/usr/share/doc/gravix-server/copyright": "-rw-r--r--",
    "/usr/share/doc/gravix-server/changelog.gz": "-rw-r--r--",
    "/usr/share/lintian/overrides/gravix-server": "-rw-r--r--",
}

# gravixctl's files, each expected in gravix-server once its source is in the
# tree: installed file -> source.
SERVER_FILES_WHEN_WRITTEN = {
    "/usr/sbin/gravixctl": "tools/ctl",
    "/usr/share/man/man8/gravixctl.8.gz": "packaging/man/gravixctl.8",
    "/usr/share/bash-completion/completions/gravixctl": "packaging/gravixctl.bash-completion",
}

CONFIG_FILES = {
    "/usr/bin/gravixcfg": "-rwxr-xr-x",
    "/usr/share/gravix/Gravixcfg.html": "-rw-r--r--",
    "/usr/share/gravix/EULA.DOC": "-rw-r--r--",
    "/usr/share/applications/gravixcfg.desktop": "-rw-r--r--",
    "/usr/share/icons/hicolor/scalable/apps/gravixcfg.svg": "-rw-r--r--",
    "/usr/share/icons/hicolor/48x48/apps/gravixcfg.png": "-rw-r--r--",
    "/usr/share/icons/hicolor/256x256/apps/gravixcfg.png": "-rw-r--r--",
    "/usr/share/man/man1/gravixcfg.1.gz": "-rw-r--r--",
    "/usr/share/doc/gravix-config/copyright": "-rw-r--r--",
    "/usr/share/doc/gravix-config/changelog.gz": "-rw-r--r--",
    "/usr/share/lintian/overrides/gravix-config": "-rw-r--r--",
}

# Installed file -> its source in the tree (man pages compressed).
SOURCES = {
    "gravix-client": {
        "/usr/share/bash-completion/completions/gravix-client": "packaging/gravix-client.bash-completion",
        "/usr/share/doc/gravix-client/copyright": "packaging/copyright",
        "/usr/share/man/man1/gravix-client.1.gz": "packaging/man/gravix-client.1",
    },
    "gravix-server": {
        "/usr/lib/systemd/system/gravix.service": "packaging/systemd/gravix.service",
        "/usr/lib/sysusers.d/gravix.conf": "packaging/systemd/gravix.sysusers",
        "/usr/lib/tmpfiles.d/gravix.conf": "packaging/systemd/gravix.tmpfiles",
        "/etc/gravix/registry.reg": "packaging/registry.reg",
        "/etc/gravix/gravix.conf": "packaging/gravix.conf",
        "/usr/share/doc/gravix-server/copyright": "packaging/copyright",
        "/usr/share/man/man8/gravixsrv.8.gz": "packaging/man/gravixsrv.8",
        "/usr/share/man/man1/gravix-labdb.1.gz": "packaging/man/gravix-labdb.1",
        "/usr/share/man/man5/gravix.conf.5.gz": "packaging/man/gravix.conf.5",
        "/usr/share/bash-completion/completions/gravixsrv": "packaging/gravixsrv.bash-completion",
        "/usr/share/bash-completion/completions/gravix-labdb": "packaging/gravix-labdb.bash-completion",
    },
    "gravix-config": {
        "/usr/share/gravix/Gravixcfg.html": "config/Gravixcfg.html",
        "/usr/share/gravix/EULA.DOC": "config/EULA.DOC",
        "/usr/share/applications/gravixcfg.desktop": "packaging/gravixcfg.desktop",
        "/usr/share/icons/hicolor/scalable/apps/gravixcfg.svg": "packaging/icons/gravixcfg.svg",
        "/usr/share/doc/gravix-config/copyright": "packaging/copyright",
        "/usr/share/man/man1/gravixcfg.1.gz": "packaging/man/gravixcfg.1",
    },
}

PROGRAMS = {
    "gravix-client": ["/usr/bin/gravix-client"],
    "gravix-server": ["/usr/sbin/gravixsrv", "/usr/bin/gravix-labdb"],
    "gravix-config": ["/usr/bin/gravixcfg"],
}


def written(source):
    """Whether the tree holds `source` (a file, or a folder with files)."""
    path = os.path.join(ARGS.source, source)
    return os.path.isfile(path) or (os.path.isdir(path) and any(os.scandir(path)))


def server_files():
    """SERVER_FILES with gravixctl's files that are written by now."""
    files = dict(SERVER_FILES)
    for installed, source in SERVER_FILES_WHEN_WRITTEN.items():
        if written(source):
            files[installed] = "-rwxr-xr-x" if installed.startswith("/usr/sbin/") else "-rw-r--r--"
    return files


def run(cmd, **kwargs):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kwargs).stdout


def deb_path(name):
    return os.path.join(ARGS.deb_dir, "%s_%s_%s.deb" % (name, ARGS.version, run(["dpkg", "--print-architecture"]).strip()))


class Package:
    """One .deb, unpacked into a temporary folder."""

    def __init__(self, name):
        self.name = name
        self.path = deb_path(name)
        self.dir = tempfile.mkdtemp(prefix=name + "-")
        self.root = os.path.join(self.dir, "root")
        self.control = os.path.join(self.dir, "control")
        run(["dpkg-deb", "-x", self.path, self.root])
        run(["dpkg-deb", "-e", self.path, self.control])
        self.fields = {}
        for line in run(["dpkg-deb", "-f", self.path]).splitlines():
            if line[:1] not in (" ", "\t") and ":" in line:
                key, value = line.split(":", 1)
                self.fields[key] = value.strip()
        # "-rwxr-xr-x root/root 462784 2026-12-12 17:38 ./usr/sbin/gravixsrv"
        self.entries = {}
        for line in run(["dpkg-deb", "-c", self.path]).splitlines():
            parts = line.split(None, 5)
            self.entries[parts[5][1:].split(" -> ")[0]] = (parts[0], parts[1])

    def regular_files(self):
        return {path: mode for path, (mode, _) in self.entries.items() if mode.startswith("-")}

    def file(self, path):
        return os.path.join(self.root, path.lstrip("/"))

    def depends(self):
        """Depends as a list of alternatives, each a list of (name, relation)."""
        groups = []
        for group in self.fields.get("Depends", "").split(","):
            alternatives = []
            for alternative in group.split("|"):
                m = re.fullmatch(r"\s*([a-z0-9][a-z0-9+.-]*)(?::\w+)?\s*(?:\((.*)\))?\s*", alternative)
                if not m:
                    raise AssertionError("malformed dependency %r" % alternative)
                alternatives.append((m.group(1), m.group(2)))
            groups.append(alternatives)
        return groups

    def elf_files(self):
        for path in self.regular_files():
            with open(self.file(path), "rb") as f:
                if f.read(4) == b"\x7fELF":
                    yield path

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def needed_libraries(path):
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", run(["readelf", "-d", path]))


def owning_package(soname):
    """The installed package that ships the library the dynamic linker finds for soname."""
    arch_tag = "x86-64" if os.uname().machine == "x86_64" else None
    for line in run(["/sbin/ldconfig", "-p"]).splitlines():
        m = re.match(r"\s*(\S+) \(([^)]*)\) => (\S+)", line)
        if not m or m.group(1) != soname or (arch_tag and arch_tag not in m.group(2)):
            continue
        library = m.group(3)
        # dpkg knows a file by the path its package ships, before or after
        # the /usr merge.
        for candidate in (library, os.path.realpath(library), re.sub(r"^/usr", "", library),
                          "/usr" + library if not library.startswith("/usr") else library):
            result = subprocess.run(["dpkg", "-S", candidate], capture_output=True, text=True)
            if result.returncode == 0:
                return result.stdout.split(":")[0].strip()
    raise AssertionError("no installed package ships %s" % soname)


def elf_version_note(path):
    """The descriptor of the Gravix version note (owner "Gravix", type 1), or None."""
    with tempfile.NamedTemporaryFile() as out:
        result = subprocess.run(["objcopy", "-O", "binary", "--only-section=.note.gravix.version", path, out.name],
                                capture_output=True)
        if result.returncode != 0:
            return None
        data = open(out.name, "rb").read()
    if len(data) < 12:
        return None
    namesz, descsz, kind = struct.unpack_from("<III", data)
    name_end = 12 + ((namesz + 3) & ~3)
    if data[12:12 + namesz] != b"Gravix\0" or kind != 1:
        return None
    return data[name_end:name_end + descsz].rstrip(b"\0").decode()


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError("%s is no PNG" % path)
    return struct.unpack(">II", head[16:24])


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.client = Package("gravix-client")
        cls.server = Package("gravix-server")
        cls.config = Package("gravix-config")
        cls.packages = {"gravix-client": cls.client, "gravix-server": cls.server, "gravix-config": cls.config}

    @classmethod
    def tearDownClass(cls):
        for p in cls.packages.values():
            p.cleanup()

    def test_files_and_modes(self):
        for package, expected in ((self.client, CLIENT_FILES), (self.server, server_files()),
                                  (self.config, CONFIG_FILES)):
            with self.subTest(package=package.name):
                self.assertEqual(package.regular_files(), expected)
                owners = {owner for _, owner in package.entries.values()}
                self.assertEqual(owners, {"root/root"})

    def test_files_are_the_sources(self):
        sources = {name: dict(files) for name, files in SOURCES.items()}
        for installed, source in SERVER_FILES_WHEN_WRITTEN.items():
            if os.path.isfile(os.path.join(ARGS.source, source)):
                sources["gravix-server"][installed] = source
        for name, files in sources.items():
            for installed, source in files.items():
                with self.subTest(file=installed):
                    with open(os.path.join(ARGS.source, source), "rb") as f:
                        expected = f.read()
                    path = self.packages[name].file(installed)
                    opener = gzip.open if installed.endswith(".gz") else open
                    with opener(path, "rb") as f:
                        self.assertEqual(f.read(), expected)

    def test_control_data(self):
        cases = [
            (self.client, "net"),
            (self.server, "net"),
            (self.config, "admin"),
        ]
        for package, section in cases:
            with self.subTest(package=package.name):
                self.assertEqual(package.fields["Package"], package.name)
                self.assertEqual(package.fields["Version"], ARGS.version)
                self.assertEqual(package.fields["Section"], section)
                self.assertEqual(package.fields["Priority"], "optional")
                self.assertEqual(package.fields["Architecture"], run(["dpkg", "--print-architecture"]).strip())
                self.assertRegex(package.fields["Maintainer"], r"^[^<>]+ <[^@<>\s]+@[^@<>\s]+\.[a-z]+>$")

    def test_conffiles_and_maintainer_scripts(self):
        conffiles = os.path.join(self.server.control, "conffiles")
        self.assertTrue(os.path.exists(conffiles), "gravix-server has no conffiles")
        with open(conffiles) as f:
            self.assertEqual(f.read().split(), ["/etc/gravix/registry.reg", "/etc/gravix/gravix.conf"])
        for other in (self.client, self.config):
            self.assertFalse(os.path.exists(os.path.join(other.control, "conffiles")))
        for script in ("postinst", "prerm", "postrm"):
            with self.subTest(script=script):
                path = os.path.join(self.server.control, script)
                self.assertTrue(os.access(path, os.X_OK))
                subprocess.run(["sh", "-n", path], check=True)
            for other in (self.client, self.config):
                self.assertFalse(os.path.exists(os.path.join(other.control, script)))

    def test_client_package_stands_alone(self):
        # A workstation installs gravix-client alone: it depends on no other
        # Gravix package and on nothing a service needs; the server pulls in
        # the client of its own version.
        client_names = {name for group in self.client.depends() for name, _ in group}
        self.assertEqual(sorted(n for n in client_names if n.startswith("gravix") or "systemd" in n), [])
        self.assertIn([("gravix-client", "= " + ARGS.version)], self.server.depends())
        self.assertNotIn("gravix-client", self.config.fields.get("Depends", ""))

    def test_daemon_settings_file_ships_all_commented(self):
        # Installed as shipped, it must change nothing: the server serves
        # its plain port alone until the administrator uncomments a section.
        with open(self.server.file("/etc/gravix/gravix.conf")) as f:
            text = f.read()
        self.assertTrue(text.endswith("\n"))
        for number, line in enumerate(text.splitlines(), 1):
            with self.subTest(line=number):
                self.assertTrue(line == "" or line.startswith("#"), line)

    def test_depends_are_computed_from_the_binaries(self):
        # Every library a program needs is a dependency with the lowest
        # version that dpkg-shlibdeps found, none is missing.
        for package in self.packages.values():
            depends = {name: relation for group in package.depends() for name, relation in group}
            for program in package.elf_files():
                for soname in needed_libraries(package.file(program)):
                    owner = owning_package(soname)
                    with self.subTest(package=package.name, program=program, library=soname):
                        self.assertIn(owner, depends)
                        self.assertRegex(depends[owner] or "", r"^>= \S+$")

    def test_only_the_config_tool_uses_qt(self):
        for package in (self.client, self.server):
            names = {name for group in package.depends() for name, _ in group}
            self.assertEqual([n for n in names if "qt" in n], [])
            for program in package.elf_files():
                with self.subTest(program=program):
                    self.assertEqual([lib for lib in needed_libraries(package.file(program)) if "Qt" in lib], [])
        config_depends = self.config.depends()
        self.assertIn([("gravix-server", "= " + ARGS.version)], config_depends)
        self.assertIn([("qt6-qpa-plugins", None)], config_depends)
        self.assertIn("libqt6widgets6", {name for group in config_depends for name, _ in group})

    def test_one_version_everywhere(self):
        for package in self.packages.values():
            with gzip.open(package.file("/usr/share/doc/%s/changelog.gz" % package.name), "rt") as f:
                self.assertEqual(f.readline().split()[:2], ["gravix", "(%s)" % ARGS.version])
            for program in PROGRAMS[package.name]:
                with self.subTest(program=program):
                    self.assertEqual(elf_version_note(package.file(program)), ARGS.version)
        # Every program answers --version; gravixcfg does so before it needs
        # a display.
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        for package, program in [(self.packages[name], p) for name, programs in PROGRAMS.items()
                                 for p in programs]:
            with self.subTest(program=program):
                out = subprocess.run([package.file(program), "--version"], capture_output=True, text=True,
                                     timeout=30, env=env)
                self.assertEqual(out.returncode, 0, out.stderr)
                self.assertEqual(out.stdout, "%s %s\n" % (os.path.basename(program), ARGS.version))

    def test_programs_are_stripped(self):
        for package in self.packages.values():
            for program in package.elf_files():
                with self.subTest(program=program):
                    sections = run(["readelf", "-S", "-W", package.file(program)])
                    self.assertNotIn(".symtab", sections)
                    self.assertNotIn(".comment", sections)
                    self.assertNotRegex(sections, r"\.debug_")

    def test_desktop_entry_and_icons(self):
        entry = {}
        with open(self.config.file("/usr/share/applications/gravixcfg.desktop")) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], "[Desktop Entry]")
        for line in lines[1:]:
            if line and not line.startswith("#"):
                key, value = line.split("=", 1)
                entry[key] = value
        self.assertEqual(entry["Type"], "Application")
        self.assertIn("/usr/bin/" + entry["Exec"].split()[0], self.config.regular_files())
        for size in (48, 256):
            with self.subTest(size=size):
                path = "/usr/share/icons/hicolor/%dx%d/apps/%s.png" % (size, size, entry["Icon"])
                self.assertEqual(png_size(self.config.file(path)), (size, size))
        svg = ElementTree.parse(self.config.file("/usr/share/icons/hicolor/scalable/apps/%s.svg" % entry["Icon"]))
        self.assertEqual(svg.getroot().tag, "{http://www.w3.org/2000/svg}svg")
        # One main category, so that menus list the tool once; the window
        # class ties its windows to the entry.
        main_categories = {"AudioVideo", "Audio", "Video", "Development", "Education", "Game", "Graphics",
                           "Network", "Office", "Science", "Settings", "System", "Utility"}
        categories = [c for c in entry["Categories"].split(";") if c]
        self.assertEqual([c for c in categories if c in main_categories], ["Settings"])
        self.assertEqual(entry["StartupWMClass"], "QuendaLabNetSrvCfg")
        # desktop-file-validate exits 0 on hints too: it must print nothing.
        validate = subprocess.run(["desktop-file-validate", self.config.file("/usr/share/applications/gravixcfg.desktop")],
                                  capture_output=True, text=True)
        self.assertEqual((validate.returncode, validate.stdout + validate.stderr), (0, ""))

    def test_bash_completion(self):
        script = self.client.file("/usr/share/bash-completion/completions/gravix-client")
        cases = [
            (["gravix-client", ""], "summary done experiment measurements table get put pass ping"),
            (["gravix-client", "p"], "put pass ping"),
            (["gravix-client", "--f"], "--format --format="),
            (["gravix-client", "--v"], "--version"),
            (["gravix-client", "--format", ""], "table tsv csv json"),
            (["gravix-client", "--format", "csv", "ex"], "experiment"),
            (["gravix-client", "--port", "51010", "--timeout", "5", "su"], "summary"),
            (["gravix-client", "measurements", "XP0001", "--"], "--passphrase-file --help"),
            (["gravix-client", "put", "XP0001", "--"], "--help"),
            (["gravix-client", "summary", "XP"], ""),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                program = (
                    'source /usr/share/bash-completion/bash_completion; source "$1"; shift; '
                    'COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}; '
                    '_gravix_client gravix-client "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"; '
                    'printf "%s\\n" "${COMPREPLY[@]}"')
                out = run(["bash", "-c", program, "bash", script] + words)
                self.assertEqual(sorted(out.split()), sorted(expected.split()))

    def test_install_upgrade_remove_purge_in_a_chroot(self):
        if os.geteuid() != 0 or not shutil.which("unshare"):
            self.skipTest("needs root and unshare for a chroot over an overlay")
        work = tempfile.mkdtemp(prefix="chroot-", dir=ARGS.deb_dir)
        try:
            phases = self.run_in_chroot(work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        base = {
            "user": "gravix:/var/lib/gravix:/usr/sbin/nologin",
            "lab": "2770 gravix gravix",
            "enabled": "yes",
            "registry": "packaged",
            "etc": "gravix.conf registry.reg",
            "logs": "no",
            "programs": "yes",
            "running": "no",
            "version": "gravixsrv " + ARGS.version,
            "client": "gravix-client " + ARGS.version,
            "ctl": "gravixctl " + ARGS.version,
            "labfile": "none",
            "registered": "yes",
            "scm": "yes",
        }
        # Between the phases the administrator edits the registry file and
        # keeps the TLS port's CA key under /etc/gravix, and the service
        # writes a log and finds a database in the lab folder.
        upgraded = dict(base, registry="edited", etc="gravix.conf registry.reg tls tls/lab-ca.key",
                        logs="yes", labfile="kept")
        purged = dict(base, enabled="no", registry="none", etc="tls tls/lab-ca.key", programs="no",
                      version="none", ctl="none", labfile="kept", registered="no", scm="no")
        expected = {
            # Enabled, not started; user and lab folder made; "gravixsrv
            # --install" registered the service in the service folder.
            "installed": base,
            # An upgrade keeps the administrator's registry and the enablement.
            "upgraded": upgraded,
            # Removal keeps the configuration; the programs go, the client
            # stays.
            "removed": dict(upgraded, programs="no", version="none", ctl="none"),
            # Purge removes the configuration files, the logs, the enablement
            # and the registration; the administrator's key with its folder,
            # the lab folder with the database, the user and the client stay.
            "purged": purged,
            # The client goes alone.
            "client purged": dict(purged, client="none"),
        }
        for phase, state in expected.items():
            with self.subTest(phase=phase):
                self.assertEqual(phases.get(phase), state)

    def run_in_chroot(self, work):
        """Runs the phases in a chroot over an overlay of / and returns each one's state."""
        for sub in ("upper", "work", "merged"):
            os.makedirs(os.path.join(work, sub))
        state = r'''
state() {
  echo "phase=$1"
  echo "user=$(getent passwd gravix | awk -F: '{print $1 ":" $6 ":" $7}')"
  echo "lab=$(stat -c '%a %U %G' /var/lib/gravix/lab 2>/dev/null)"
  [ -L /etc/systemd/system/multi-user.target.wants/gravix.service ] && echo enabled=yes || echo enabled=no
  if [ ! -e /etc/gravix/registry.reg ]; then echo registry=none
  elif grep -q '^"Path"="/srv/lab/"$' /etc/gravix/registry.reg; then echo registry=edited
  else echo registry=packaged; fi
  if [ -d /etc/gravix ]; then echo "etc=$(cd /etc/gravix && find . -mindepth 1 | sed 's|^\./||' | sort | tr '\n' ' ' | sed 's/ $//')"
  else echo etc=none; fi
  [ -e /var/log/gravix ] && echo logs=yes || echo logs=no
  [ -x /usr/sbin/gravixsrv ] && echo programs=yes || echo programs=no
  pgrep -x gravixsrv >/dev/null && echo running=yes || echo running=no
  echo "version=$(/usr/sbin/gravixsrv --version 2>/dev/null || echo none)"
  echo "client=$(/usr/bin/gravix-client --version 2>/dev/null || echo none)"
  echo "ctl=$(/usr/sbin/gravixctl --version 2>/dev/null || echo none)"
  [ -e /var/lib/gravix/lab/Vennor.sqb ] && echo labfile=kept || echo labfile=none
  [ -e /var/lib/gravix/scm/gravix.service ] && echo registered=yes || echo registered=no
  [ -d /var/lib/gravix/scm ] && echo scm=yes || echo scm=no
}
set -e
export DEBIAN_FRONTEND=noninteractive
dpkg -i /debs/gravix-client.deb /debs/gravix-server.deb /debs/gravix-config.deb >&2
/usr/sbin/gravixsrv --install --silent >&2
state installed
sed -i 's|^"Path"=.*|"Path"="/srv/lab/"|' /etc/gravix/registry.reg
mkdir -p /etc/gravix/tls && echo "not a real key" > /etc/gravix/tls/lab-ca.key
mkdir -p /var/log/gravix && touch /var/log/gravix/GravixDebug.txt /var/log/gravix/NetException.txt
touch /var/lib/gravix/lab/Vennor.sqb
dpkg -i /debs/gravix-server.deb >&2
state upgraded
dpkg -r gravix-config gravix-server >&2
state removed
dpkg --purge gravix-config gravix-server >&2
state purged
dpkg --purge gravix-client >&2
state "client purged"
'''
        with open(os.path.join(work, "inside.sh"), "w") as f:
            f.write(state)
        outer = r'''
set -e
W=$1
mount -t overlay overlay -o lowerdir=/,upperdir=$W/upper,workdir=$W/work $W/merged
mount -t proc proc $W/merged/proc
mount -t tmpfs tmpfs $W/merged/tmp
mount -t tmpfs tmpfs $W/merged/run
mkdir -p $W/merged/debs
cp "$2" $W/merged/debs/gravix-client.deb
cp "$3" $W/merged/debs/gravix-server.deb
cp "$4" $W/merged/debs/gravix-config.deb
cp $W/inside.sh $W/merged/inside.sh
exec chroot $W/merged sh /inside.sh
'''
        result = subprocess.run(
            ["unshare", "--mount", "--pid", "--fork", "--propagation", "private", "sh", "-c", outer, "sh", work,
             self.client.path, self.server.path, self.config.path],
            capture_output=True, text=True, timeout=600)
        if result.returncode != 0 and "overlay" in result.stderr and "mount" in result.stderr:
            self.skipTest("no overlay mount here: " + result.stderr.strip().splitlines()[-1])
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        phases, current = {}, None
        for line in result.stdout.splitlines():
            key, _, value = line.partition("=")
            if key == "phase":
                current = phases.setdefault(value, {})
            elif current is not None:
                current[key] = value
        return phases

    def test_lintian_reports_no_error(self):
        result = subprocess.run(["lintian", "--fail-on", "error", "--display-info", "--pedantic",
                                 self.client.path, self.server.path, self.config.path],
                                capture_output=True, text=True)
        tags = [line for line in result.stdout.splitlines() if re.match(r"^[EWIPX]: ", line)]
        sys.stderr.write("lintian: %d tag(s)\n%s" % (len(tags), "".join("  %s\n" % t for t in tags)))
        self.assertEqual([t for t in tags if t.startswith("E: ")], [])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True, help="the source tree")
    parser.add_argument("--version", required=True, help="the project's version")
    ARGS = parser.parse_args()
    ARGS.deb_dir = os.path.abspath(os.environ.get("GRAVIX_DEB_DIR") or os.path.join(ARGS.source, "build-deb"))
    missing = [n for n in ("gravix-client", "gravix-server", "gravix-config") if not os.path.exists(deb_path(n))]
    if missing:
        print("package_contents: skipped, %s not in %s (run bash scripts/package.sh first)"
              % (" and ".join("%s %s" % (n, ARGS.version) for n in missing), ARGS.deb_dir))
        return SKIP
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(PackageTest)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
