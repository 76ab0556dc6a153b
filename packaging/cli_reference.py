#!/usr/bin/env python3
"""tavvel-cli's reference texts, read from the executable's own --help output.

    cli_reference.py help TAVVEL_CLI [--help|--version]   every command's help in one text, or the
                                                          version, as help2man asks for them
    cli_reference.py completion TAVVEL_CLI OUTPUT          writes the bash completion script

Both are made at build time from the built executable, so the manual page and the completion
always name the commands and options the program has.
"""

import re
import subprocess
import sys

# Values of options named like this are folders, and complete as such.
DIRECTORY_VALUES = {"dir", "directory", "folder"}
# A usage line with one of these takes files as its arguments.
FILE_ARGUMENTS = {"FILE", "FILE..."}


def run_help(cli, *arguments):
    result = subprocess.run([cli, *arguments, "--help"], capture_output=True, text=True, check=False,
                            env={"LC_ALL": "C.UTF-8", "PATH": "/usr/bin:/bin"})
    if result.returncode != 0:
        sys.exit(f"{cli} {' '.join(arguments)} --help failed ({result.returncode}): {result.stderr}")
    return result.stdout


def commands_of(general_help):
    """The command names and their synopses, from the general help's "Commands:" list."""
    commands = []
    in_list = False
    for line in general_help.splitlines():
        if line == "Commands:":
            in_list = True
        elif in_list and not line.strip():
            break
        elif in_list and re.match(r"^  \S", line):
            name, _, synopsis = line.strip().partition(" ")
            commands.append((name, synopsis))
    if not commands:
        sys.exit("no commands found in the general help")
    return commands


class Option:
    def __init__(self, head, description):
        self.head = head  # as the help shows it: "-h, --help" or "--to <address>"
        self.description = description
        self.names = re.findall(r"(?:^|, )(--?[A-Za-z0-9][A-Za-z0-9-]*)", head)
        value = re.search(r"<([^>]+)>", head)
        self.value = value.group(1) if value else None


def sections_of(command_help):
    """The usage line, the description and the "Options:" and "Arguments:" entries of a command's help."""
    lines = command_help.splitlines()
    usage = lines[0]
    description = []
    entries = {"Options:": [], "Arguments:": []}
    current = None
    for line in lines[1:]:
        if line in entries:
            current = entries[line]
        elif current is None:
            if line.strip():
                description.append(line)
        elif re.match(r"^  \S", line):
            head, _, text = line.strip().partition("  ")
            current.append([head, text.strip()])
        elif line.strip() and current:
            current[-1][1] += " " + line.strip()  # a wrapped description
    options = [Option(head, text) for head, text in entries["Options:"]]
    arguments = [(head, text) for head, text in entries["Arguments:"]]
    return usage, description, options, arguments


def read_reference(cli):
    general = run_help(cli)
    commands = []
    for name, synopsis in commands_of(general):
        usage, description, options, arguments = sections_of(run_help(cli, name))
        if usage.split()[:3] != ["Usage:", "tavvel-cli", name]:
            sys.exit(f"unexpected usage line for {name}: {usage}")
        commands.append({"name": name, "synopsis": synopsis, "usage": usage, "description": description,
                         "options": options, "arguments": arguments})
    return general, commands


def common_options(commands):
    """The options every peer command takes (those with --json; the room server has its own)."""
    peer_commands = [c for c in commands if any("--json" in o.names for o in c["options"])]
    return [o for o in peer_commands[0]["options"]
            if all(o.head in [other.head for other in c["options"]] for c in peer_commands)]


def option_line(head, text):
    return f"  {head:<30} {text}" if len(head) < 30 else f"  {head}\n  {'':<30} {text}"


def combined_help(cli):
    general, commands = read_reference(cli)
    common_list = common_options(commands)
    common = {o.head for o in common_list}
    # The general help with its command list as a table, then the options every command takes,
    # then each command's own usage, options and arguments.
    before, _, after = general.partition("Commands:\n")
    rest = after[after.index("\n\n"):] if "\n\n" in after else ""
    out = [before.rstrip(), "", "Commands:"]
    out += [option_line(f"{c['name']} {c['synopsis']}".strip(), summary_of(general, c["name"])) for c in commands]
    out += ["", rest.strip(), "", "Options:"]
    out += [option_line(o.head, o.description) for o in common_list]
    for command in commands:
        out += ["", command["usage"].removeprefix("Usage: ") + ":"]
        out += ["  " + " ".join(line.strip() for line in command["description"]), ""]
        own = [o for o in command["options"] if o.head not in common]
        out += [option_line(o.head, o.description) for o in own]
        out += [option_line(name, text) for name, text in command["arguments"]]
    return "\n".join(out) + "\n"


def summary_of(general, name):
    lines = general.splitlines()
    for i, line in enumerate(lines):
        if re.match(rf"^  {re.escape(name)}( |$)", line):
            return lines[i + 1].strip()
    return ""


def shell_words(words):
    return " ".join(words)


def completion(cli):
    _, commands = read_reference(cli)
    cases = []
    for command in commands:
        options = [name for o in command["options"] for name in o.names if name.startswith("--")]
        valued = [name for o in command["options"] if o.value for name in o.names]
        directories = [name for o in command["options"] if o.value in DIRECTORY_VALUES for name in o.names]
        takes_files = "1" if FILE_ARGUMENTS & set(command["usage"].split()) else ""
        cases.append(f"""        {command['name']})
            options="{shell_words(options)}"
            valued=" {shell_words(valued)} "
            directories=" {shell_words(directories)} "
            takes_files="{takes_files}"
            ;;""")
    names = shell_words(c["name"] for c in commands)
    return f"""# bash completion for tavvel-cli. Generated at build time from `tavvel-cli --help` and each
# command's --help: edit the program's help texts, not this file.

_tavvel_cli() {{
    local cur=${{COMP_WORDS[COMP_CWORD]}}
    local prev=${{COMP_WORDS[COMP_CWORD - 1]}}
    COMPREPLY=()
    if [[ $COMP_CWORD -eq 1 ]]; then
        mapfile -t COMPREPLY < <(compgen -W "{names} --help --version" -- "$cur")
        return
    fi
    local options="" valued="" directories="" takes_files=""
    case ${{COMP_WORDS[1]}} in
{chr(10).join(cases)}
        *)
            return
            ;;
    esac
    if [[ $directories == *" $prev "* ]]; then
        compopt -o filenames
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        return
    fi
    if [[ $valued == *" $prev "* ]]; then
        return
    fi
    if [[ $cur == -* || -z $takes_files ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return
    fi
    compopt -o filenames
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}}
complete -F _tavvel_cli tavvel-cli
"""


def main():
    arguments = sys.argv[1:]
    if arguments[:1] == ["help"] and len(arguments) in (2, 3) and arguments[2:] in ([], ["--help"], ["--version"]):
        if arguments[2:] == ["--version"]:
            sys.stdout.write(subprocess.run([arguments[1], "--version"], capture_output=True, text=True,
                                            check=True).stdout)
        else:
            sys.stdout.write(combined_help(arguments[1]))
    elif arguments[:1] == ["completion"] and len(arguments) == 3:
        with open(arguments[2], "w", encoding="utf-8") as output:
            output.write(completion(arguments[1]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
