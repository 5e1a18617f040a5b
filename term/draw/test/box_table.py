#!/usr/bin/python3
# Prints a table drawn with box-drawing, block and braille characters, as a program in a
# terminal would: the input of the view's golden picture tests. With "lines" the cells are left
# blank, so the screen holds line art only.
import sys

rows = [("name", "size", "kind"), ("kivoterm", "1.2M", "program"), ("term/draw", "96K", "folder")]
widths = [max(len(r[i]) for r in rows) + 2 for i in range(3)]
if sys.argv[1:] == ["lines"]:
    rows = [("", "", "")] * len(rows)


def line(left, mid, right, fill):
    return left + mid.join(fill * w for w in widths) + right


out = [line("┌", "┬", "┐", "─")]
for i, r in enumerate(rows):
    out.append("│" + "│".join(c.center(w) for c, w in zip(r, widths)) + "│")
    if i == 0:
        out.append(line("╞", "╪", "╡", "═"))
out.append(line("└", "┴", "┘", "─"))
out.append(line("┏", "┳", "┓", "━") + " " + line("╔", "╦", "╗", "═"))
out.append(line("┗", "┻", "┛", "━") + " " + line("╚", "╩", "╝", "═"))
out.append("╭──╮ ┄┄┄┄ ┆ ╱╲╳ ▀▄█▌▐ ░▒▓ ▖▗▘▙▚▛▜▝▞▟ ⠁⠃⠇⡇⣇⣧⣷⣿ \ue0b0\ue0b1\ue0b2\ue0b3")
out.append("╰──╯ ╌╌╌╌ ╎ ▁▂▃▄▅▆▇█ ▉▊▋▌▍▎▏▔▕")
sys.stdout.write("\r\n".join(out))
