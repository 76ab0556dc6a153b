#!/usr/bin/env python3
"""What `cmake --install` and `make package` deliver, checked on a real install and a real package.

    install_test.py CHECK --build BUILD --source SOURCE --version VERSION --cmake CMAKE --cpack CPACK
                    [--qml-packages A;B;...]

Each CHECK installs the build into a fresh temporary prefix (outside the build and source trees)
and examines the result with the tools the desktop and Debian use. Exit code 0: passed;
77: the check cannot run here (reason on stderr); anything else: failed.
"""

import argparse
import gzip
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

SKIPPED = 77
APP_ID = "org.tavvel.Tavvel"
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)
# appstreamcli's pedantic notes that are accepted: a reverse-DNS id may end in a capitalised name.
ACCEPTED_PEDANTIC_NOTES = {"cid-contains-uppercase-letter"}


class CheckFailed(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise CheckFailed(message)


def run(command, env=None, check=True, timeout=120, cwd=None):
    result = subprocess.run(command, capture_output=True, text=True, env=env, timeout=timeout, cwd=cwd)
    if check and result.returncode != 0:
        raise CheckFailed(f"{' '.join(command)} exited with {result.returncode}:\n{result.stdout}\n{result.stderr}")
    return result


def quiet_env(**extra):
    env = dict(os.environ)
    env.update({"LC_ALL": "C.UTF-8", "QT_QPA_PLATFORM": "offscreen"})
    env.update(extra)
    return env


class Installed:
    """The build installed into a temporary prefix."""

    def __init__(self, args):
        self.args = args
        self.root = tempfile.mkdtemp(prefix="tavvel-install-")
        self.prefix = os.path.join(self.root, "prefix")
        for tree in (args.build, args.source):
            if os.path.realpath(self.root).startswith(os.path.realpath(tree) + os.sep):
                self.cleanup()
                raise CheckFailed(f"the temporary folder {self.root} lies inside {tree}; set TMPDIR elsewhere")
        run([args.cmake, "--install", args.build, "--prefix", self.prefix])

    def path(self, *parts):
        return os.path.join(self.prefix, *parts)

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


# ---------------------------------------------------------------------------------------------
# The installed programs run with the build and source trees out of reach.

def hidden_trees_command(args, command):
    """`command` in a new mount namespace where empty file systems cover the build and source trees."""
    if not shutil.which("unshare"):
        return None
    namespace = ["unshare", "--mount"] if os.geteuid() == 0 else ["unshare", "--mount", "--map-root-user"]
    probe = run(namespace + ["true"], check=False)
    if probe.returncode != 0:
        return None
    trees = sorted({os.path.realpath(args.build), os.path.realpath(args.source)}, key=len, reverse=True)
    mounts = " && ".join(f"mount -t tmpfs tavvel-hidden '{tree}'" for tree in trees)
    return namespace + ["sh", "-c", f'{mounts} && exec "$@"', "sh"] + command


def loaded_objects(ld_debug_output):
    """The paths of the shared objects the dynamic linker mapped (LD_DEBUG=files)."""
    return set(re.findall(r"file=(\S+) \[\d+\];\s+generating link map", ld_debug_output))


def check_installed_programs(args):
    installed = Installed(args)
    try:
        for program in ("tavvel", "tavvel-cli"):
            dynamic = run(["readelf", "--dynamic", installed.path("bin", program)]).stdout
            expect("RPATH" not in dynamic and "RUNPATH" not in dynamic,
                   f"{program} carries a library search path:\n{dynamic}")

        # The check itself must be able to fail: the build tree's own copy is gone in there.
        build_cli = os.path.join(args.build, "bin", "tavvel-cli")
        gone = hidden_trees_command(args, [build_cli, "--version"])
        if gone is None:
            print("mount namespaces are not available here: cannot hide the build tree", file=sys.stderr)
            return SKIPPED
        expect(run(gone, check=False, cwd=installed.root).returncode != 0,
               "the build tree is still reachable in the namespace")

        version = run(hidden_trees_command(args, [installed.path("bin", "tavvel-cli"), "--version"]),
                      env=quiet_env(LD_DEBUG="files"), cwd=installed.root)
        expect(version.stdout == f"tavvel-cli {args.version}\n", f"tavvel-cli --version said {version.stdout!r}")

        work = os.path.join(installed.root, "work")
        screenshot = os.path.join(work, "window.png")
        shown = run(hidden_trees_command(args, [
            installed.path("bin", "tavvel"), "--screenshot", screenshot, "--size", "900x600", "--no-discovery",
            "--data-dir", os.path.join(work, "data"), "--receive-dir", os.path.join(work, "received")]),
            env=quiet_env(LD_DEBUG="files", HOME=work, XDG_RUNTIME_DIR=work), timeout=90, cwd=installed.root)
        expect(png_size(screenshot) == (900, 600), f"the screenshot is {png_size(screenshot)}:\n{shown.stderr}")

        for name, result in (("tavvel-cli", version), ("tavvel", shown)):
            objects = loaded_objects(result.stderr)
            expect(any("libQt6Core" in o for o in objects), f"{name}: no loaded library was seen: {objects}")
            inside = [o for o in objects if o.startswith((os.path.realpath(args.build), os.path.realpath(args.source)))]
            expect(not inside, f"{name} loaded from the build or source tree: {inside}")
        return 0
    finally:
        installed.cleanup()


def png_size(path):
    if not os.path.exists(path):
        return None
    with open(path, "rb") as image:
        head = image.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


# ---------------------------------------------------------------------------------------------
# The desktop entry, the icons and the AppStream metainfo.

def desktop_entry(path):
    entry = {}
    with open(path, encoding="utf-8") as file:
        for line in file:
            key, sep, value = line.rstrip("\n").partition("=")
            if sep:
                entry[key] = value
    return entry


def check_desktop_files(args):
    installed = Installed(args)
    try:
        desktop = installed.path("share", "applications", f"{APP_ID}.desktop")
        validated = run(["desktop-file-validate", desktop], check=False)
        expect(validated.returncode == 0 and not (validated.stdout + validated.stderr).strip(),
               f"desktop-file-validate:\n{validated.stdout}{validated.stderr}")
        entry = desktop_entry(desktop)
        expect(entry.get("Exec") == "tavvel %F", f"Exec={entry.get('Exec')}")
        expect(os.access(installed.path("bin", entry["Exec"].split()[0]), os.X_OK), "Exec names no installed program")
        expect(set(entry.get("Categories", "").split(";")) >= {"Network", "InstantMessaging", "FileTransfer"},
               f"Categories={entry.get('Categories')}")
        # Every file type is a kind of application/octet-stream, so "Open with" offers Tavvel for any file.
        expect("application/octet-stream" in entry.get("MimeType", "").split(";"), f"MimeType={entry.get('MimeType')}")
        for key in ("Name", "GenericName", "Comment"):
            expect(entry.get(key) and entry.get(f"{key}[zh_CN]"), f"{key} lacks English or Chinese")

        expect(entry.get("Icon") == APP_ID, f"Icon={entry.get('Icon')}")
        hicolor = installed.path("share", "icons", "hicolor")
        svg = os.path.join(hicolor, "scalable", "apps", f"{APP_ID}.svg")
        with open(svg, encoding="utf-8") as file:
            expect("<svg" in file.read(), "the scalable icon is no SVG")
        for size in ICON_SIZES:
            png = os.path.join(hicolor, f"{size}x{size}", "apps", f"{APP_ID}.png")
            expect(png_size(png) == (size, size), f"{png} is {png_size(png)}")

        metainfo = installed.path("share", "metainfo", f"{APP_ID}.metainfo.xml")
        strict = run(["appstreamcli", "validate", "--no-net", "--no-color", metainfo], check=False)
        expect(strict.returncode == 0 and not re.search(r"^[EWI]: ", strict.stdout, re.M),
               f"appstreamcli validate:\n{strict.stdout}{strict.stderr}")
        pedantic = run(["appstreamcli", "validate", "--no-net", "--no-color", "--pedantic", metainfo], check=False)
        notes = set(re.findall(r"^[EWIP]: \S+:\d*:? ?(\S+)", pedantic.stdout, re.M))
        expect(pedantic.returncode == 0 and notes <= ACCEPTED_PEDANTIC_NOTES,
               f"appstreamcli validate --pedantic:\n{pedantic.stdout}{pedantic.stderr}")
        with open(metainfo, encoding="utf-8") as file:
            text = file.read()
        expect(f'<launchable type="desktop-id">{APP_ID}.desktop</launchable>' in text, "no launchable desktop id")
        expect(re.search(r'<release version="' + re.escape(args.version) + r'" date="\d{4}-\d\d-\d\d"', text),
               f"the newest release is not {args.version}")
        expect(re.search(r"<screenshot type=\"default\">.*?<image>https://", text, re.S), "no screenshot")
        for tag in ("name", "summary", "p", "caption"):
            expect(re.search(f'<{tag} xml:lang="zh_CN">', text), f"no Chinese <{tag}>")
        return 0
    finally:
        installed.cleanup()


# ---------------------------------------------------------------------------------------------
# Manual pages and bash completion against the help texts of the installed programs.

def help_text(program, *arguments):
    return run([program, *arguments, "--help"], env=quiet_env()).stdout


def commands_in(general_help):
    block = general_help.split("Commands:\n", 1)[1].split("\n\n", 1)[0]
    return re.findall(r"^  (\S+)", block, re.M)


def long_options_in(command_help):
    block = command_help.split("Options:\n", 1)[1].split("\n\n", 1)[0]
    return re.findall(r"^  (?:-\w, )?(--[\w-]+)", block, re.M)


def manual_text(path):
    with open(path, "rb") as file:
        raw = file.read()
    # gzip's header holds no name and no time, so the page is the same on every build.
    expect(raw[:2] == b"\x1f\x8b" and raw[3] & 0x08 == 0 and raw[4:8] == b"\0\0\0\0", f"{path}: gzip with a name or time")
    roff = gzip.decompress(raw).decode("utf-8")
    return re.sub(r"\\f[BIRP]|\\/|\\,", "", roff).replace("\\-", "-")


def check_manual_pages(args):
    installed = Installed(args)
    try:
        cli = installed.path("bin", "tavvel-cli")
        page = manual_text(installed.path("share", "man", "man1", "tavvel-cli.1.gz"))
        expect(page.startswith(".\\\"") and '.TH TAVVEL-CLI "1"' in page and f"tavvel-cli {args.version}" in page,
               "tavvel-cli.1 has no proper header")
        general = help_text(cli)
        commands = commands_in(general)
        expect("serve" in commands and "room-server" in commands, f"commands: {commands}")
        for command in commands:
            expect(f'.SS "tavvel-cli {command} ' in page, f"tavvel-cli.1 has no section for {command}")
            for option in long_options_in(help_text(cli, command)):
                expect(option in page, f"tavvel-cli.1 lacks {command} {option}")
        expect("SIGHUP" in page and "systemctl --user enable --now tavvel-cli" in page, "no signals or service")

        app_page = manual_text(installed.path("share", "man", "man1", "tavvel.1.gz"))
        expect('.TH TAVVEL "1"' in app_page and "tavvel - LAN chat" in app_page, "tavvel.1 has no proper header")
        for option in long_options_in(help_text(installed.path("bin", "tavvel"))):
            expect(option in app_page, f"tavvel.1 lacks {option}")
        return 0
    finally:
        installed.cleanup()


def complete(script, words, cwd):
    """What bash completes for the command line `words` (the last one is being typed)."""
    quoted = " ".join("'" + w.replace("'", "'\\''") + "'" for w in words)
    program = f"""source '{script}'
COMP_WORDS=({quoted}); COMP_CWORD=$(( ${{#COMP_WORDS[@]}} - 1 ))
_tavvel_cli
printf '%s\\n' "${{COMPREPLY[@]}}"
"""
    result = run(["bash", "--norc", "--noprofile", "-c", program], cwd=cwd)
    return set(line for line in result.stdout.split("\n") if line)


def check_bash_completion(args):
    installed = Installed(args)
    try:
        cli = installed.path("bin", "tavvel-cli")
        script = installed.path("share", "bash-completion", "completions", "tavvel-cli")
        work = os.path.join(installed.root, "work")
        os.makedirs(os.path.join(work, "folder"))
        open(os.path.join(work, "photo.png"), "w").close()

        expect(complete(script, ["tavvel-cli", ""], work) == set(commands_in(help_text(cli))) | {"--help", "--version"},
               "the commands differ from the help")
        for command in commands_in(help_text(cli)):
            expected = set(long_options_in(help_text(cli, command)))
            got = complete(script, ["tavvel-cli", command, "--"], work)
            expect(got == expected, f"{command}: completes {sorted(got)}, the help has {sorted(expected)}")

        cases = [
            (["tavvel-cli", "se"], {"serve", "send"}),
            (["tavvel-cli", "serve", "--data-dir", ""], {"folder"}),       # folders only
            (["tavvel-cli", "send", "--to", "10.0.0.2:53317", ""], {"folder", "photo.png"}),  # files
            (["tavvel-cli", "send", "--to", ""], set()),                   # an address: nothing to offer
            (["tavvel-cli", "serve", "--acc"], {"--accept"}),
        ]
        for words, expected in cases:
            got = complete(script, words, work)
            expect(got == expected, f"{' '.join(words)!r}: completes {sorted(got)}, expected {sorted(expected)}")
        return 0
    finally:
        installed.cleanup()


# ---------------------------------------------------------------------------------------------
# The systemd user unit.

def check_user_service(args):
    installed = Installed(args)
    try:
        # Under a prefix other than /usr and /usr/local the unit goes where the user manager reads
        # $XDG_DATA_HOME/systemd/user (for ~/.local).
        unit = installed.path("share", "systemd", "user", "tavvel-cli.service")
        entry = desktop_entry(unit)
        expect(entry.get("ExecStart") == f"{installed.path('bin', 'tavvel-cli')} serve",
               f"ExecStart={entry.get('ExecStart')}")
        expect(entry.get("WantedBy") == "default.target", f"WantedBy={entry.get('WantedBy')}")
        if not shutil.which("systemd-analyze"):
            print("systemd-analyze is not installed", file=sys.stderr)
            return SKIPPED
        verified = run(["systemd-analyze", "verify", unit], check=False,
                       env=quiet_env(MANPATH=installed.path("share", "man")))
        expect(verified.returncode == 0 and not (verified.stdout + verified.stderr).strip(),
               f"systemd-analyze verify:\n{verified.stdout}{verified.stderr}")
        return run_service_command(entry["ExecStart"].split(), os.path.join(installed.root, "home"))
    finally:
        installed.cleanup()


def run_service_command(command, home):
    """The unit's command as the service manager starts it: the user's home, no terminal. It runs in
    a network namespace of its own, where its discovery reaches no real network; a hang-up ends it
    cleanly."""
    namespace = ["unshare", "--net"] if os.geteuid() == 0 else ["unshare", "--net", "--map-root-user"]
    if not shutil.which("unshare") or run(namespace + ["true"], check=False).returncode != 0:
        print("network namespaces are not available here: the unit's command was not run", file=sys.stderr)
        return SKIPPED
    os.makedirs(home)
    env = {"HOME": home, "PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8"}
    with open(os.path.join(home, "out.txt"), "w+b") as out:
        serve = subprocess.Popen(namespace + command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                 env=env, cwd=home)
        try:
            # serve.json, where `tavvel-cli code` finds the peer, is written just after the ready lines.
            data = os.path.join(home, ".local", "share", "tavvel-cli")
            deadline = time.monotonic() + 60
            while not os.path.exists(os.path.join(data, "serve.json")) and serve.poll() is None \
                    and time.monotonic() < deadline:
                time.sleep(0.1)
            printed = read_back(out).decode("utf-8", "replace")
            expect(os.path.exists(os.path.join(data, "serve.json")), f"serve did not come up in {data}:\n{printed}")
            expect(f"Receive folder: {os.path.join(home, 'Downloads', 'Tavvel')}" in printed, printed)
            expect("File offers: rejected." in printed, f"offers are not rejected without a terminal:\n{printed}")
            serve.send_signal(signal.SIGHUP)
            code = serve.wait(timeout=30)
        finally:
            if serve.poll() is None:
                serve.kill()
                serve.wait()
        printed = read_back(out).decode("utf-8", "replace")
    expect(code == 0 and printed.rstrip().endswith("Stopped."), f"serve ended with {code} on SIGHUP:\n{printed}")
    expect(not os.path.exists(os.path.join(data, "serve.json")), "serve.json is left behind")
    return 0


def read_back(file):
    file.seek(0)
    return file.read()


# ---------------------------------------------------------------------------------------------
# The Debian package.

def control_fields(info):
    fields = {}
    for match in re.finditer(r"^ ([A-Z][\w-]*): (.*)$", info, re.M):
        fields[match.group(1)] = match.group(2)
    return fields


def package_names(relation):
    return {re.split(r"[\s(]", alternative.strip())[0] for part in relation.split(",") for alternative in part.split("|")}


def check_debian_package(args):
    out = tempfile.mkdtemp(prefix="tavvel-deb-")
    try:
        run([args.cpack, "-G", "DEB", "-B", out, "--config", os.path.join(args.build, "CPackConfig.cmake")],
            cwd=args.build, timeout=300)
        debs = [f for f in os.listdir(out) if f.endswith(".deb")]
        expect(len(debs) == 1, f"cpack made {debs}")
        deb = os.path.join(out, debs[0])
        expect(re.fullmatch(rf"tavvel_{re.escape(args.version)}_\w+\.deb", debs[0]), f"named {debs[0]}")

        fields = control_fields(run(["dpkg-deb", "--info", deb]).stdout)
        expect(fields.get("Package") == "tavvel" and fields.get("Version") == args.version, f"{fields}")
        expect(fields.get("Section") == "net" and "@" in fields.get("Maintainer", ""), f"{fields}")
        expect(fields.get("Description", "").strip(), "no description")
        depends = package_names(fields.get("Depends", ""))
        # dpkg-shlibdeps found the linked libraries; the QML modules are named by the build.
        expect({"libqt6core6", "libqt6quick6", "libcurl4", "libssl3"} <= depends, f"Depends: {sorted(depends)}")
        missing = set(args.qml_packages) - depends
        expect(not missing, f"Depends lacks the QML modules {sorted(missing)}")

        listing = run(["dpkg-deb", "--contents", deb]).stdout
        paths = set(re.findall(r"\s\./(\S+)$", listing, re.M))
        expected = {"usr/bin/tavvel", "usr/bin/tavvel-cli", f"usr/share/applications/{APP_ID}.desktop",
                    f"usr/share/metainfo/{APP_ID}.metainfo.xml", f"usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg",
                    "usr/share/man/man1/tavvel.1.gz", "usr/share/man/man1/tavvel-cli.1.gz",
                    "usr/share/bash-completion/completions/tavvel-cli", "usr/lib/systemd/user/tavvel-cli.service",
                    "usr/share/doc/tavvel/copyright", "usr/share/doc/tavvel/changelog.gz"}
        expected |= {f"usr/share/icons/hicolor/{s}x{s}/apps/{APP_ID}.png" for s in ICON_SIZES}
        expect(expected <= paths, f"the package lacks {sorted(expected - paths)}")
        expect(all(p.startswith("usr/") for p in paths), f"outside /usr: {sorted(p for p in paths if not p.startswith('usr/'))}")

        root = os.path.join(out, "root")
        run(["dpkg-deb", "--extract", deb, root])
        version = run([os.path.join(root, "usr", "bin", "tavvel-cli"), "--version"], env=quiet_env())
        expect(version.stdout == f"tavvel-cli {args.version}\n", f"the packaged tavvel-cli said {version.stdout!r}")
        unit = desktop_entry(os.path.join(root, "usr", "lib", "systemd", "user", "tavvel-cli.service"))
        expect(unit.get("ExecStart") == "/usr/bin/tavvel-cli serve", f"ExecStart={unit.get('ExecStart')}")

        if shutil.which("lintian"):
            linted = run(["lintian", "--tag-display-limit", "0", deb], check=False, timeout=300)
            problems = re.findall(r"^[EW]: .*$", linted.stdout, re.M)
            expect(not problems and linted.returncode == 0, "lintian:\n" + linted.stdout + linted.stderr)
        else:
            print("lintian is not installed: the package was not linted", file=sys.stderr)
            return SKIPPED
        return 0
    finally:
        shutil.rmtree(out, ignore_errors=True)


def check_qml_dependencies(args):
    """Every QML module the installed window loads comes from a package the .deb depends on."""
    if not shutil.which("dpkg"):
        print("dpkg is not installed", file=sys.stderr)
        return SKIPPED
    installed = Installed(args)
    try:
        work = os.path.join(installed.root, "work")
        shown = run([installed.path("bin", "tavvel"), "--screenshot", os.path.join(work, "window.png"),
                     "--no-discovery", "--data-dir", os.path.join(work, "data"),
                     "--receive-dir", os.path.join(work, "received")],
                    env=quiet_env(LD_DEBUG="files", HOME=work, XDG_RUNTIME_DIR=work), timeout=90)
        plugins = sorted(o for o in loaded_objects(shown.stderr) if "/qt6/qml/" in o)
        expect(any("QtQuick/Controls" in p for p in plugins), f"no QML module was seen loading: {plugins}")
        owners = set()
        for plugin in plugins:
            owner = run(["dpkg", "--search", os.path.realpath(plugin)], check=False).stdout.split(":")[0]
            expect(owner, f"no package holds {plugin}")
            owners.add(owner)
        missing = owners - set(args.qml_packages)
        expect(not missing, f"the window loads QML modules of {sorted(missing)}, which the package does not name")
        return 0
    finally:
        installed.cleanup()


CHECKS = {
    "installed_programs_run_without_the_build_tree": check_installed_programs,
    "desktop_entry_icons_and_metainfo": check_desktop_files,
    "manual_pages_follow_the_help": check_manual_pages,
    "bash_completion_follows_the_help": check_bash_completion,
    "user_service": check_user_service,
    "debian_package": check_debian_package,
    "package_names_the_qml_modules_the_window_loads": check_qml_dependencies,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("check", choices=sorted(CHECKS))
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--qml-packages", default="", type=lambda text: [p for p in text.split(";") if p])
    args = parser.parse_args()
    if args.check in ("debian_package", "package_names_the_qml_modules_the_window_loads") and not args.qml_packages:
        parser.error("--qml-packages names no package")
    try:
        code = CHECKS[args.check](args)
    except CheckFailed as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    if code == 0:
        print(f"{args.check}: passed")
    return code


if __name__ == "__main__":
    sys.exit(main())
