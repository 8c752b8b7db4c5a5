"""The package's commands on the simulated board, as a test engineer uses them."""

from __future__ import annotations

import inspect
import re

import pytest

import quorvel
from quorvel import _core


def test_boards_lists_the_simulated_board():
    boards = quorvel.boards(sim=True)
    assert boards == [0]
    assert (boards[0].instance, boards[0].location) == (0, "sim-0")
    with quorvel.open(location="sim-0", sim=True) as board:
        assert (board.instance, board.location) == (0, "sim-0")


@pytest.mark.parametrize("driver, listener, value", [
    ("B", "C", 0x5A), ("B", "C", 0x00), ("b", 2, 0xFF), (2, "B", 0xA5), ("C", "b", 0x01),
])
def test_a_port_driven_through_the_loopback_plug_reads_on_the_other(quorvel_board, quorvel_sim, driver, listener,
                                                                    value):
    quorvel_board.mode("pio")
    quorvel_board.direction(listener, 0xFF)
    quorvel_board.direction(driver, 0x00)
    quorvel_board.write(driver, value)
    assert quorvel_board.read(listener) == value
    assert quorvel_board.read(driver) == value  # an output line reads its latch


def test_inputs_driven_from_outside(quorvel_board, quorvel_sim):
    quorvel_board.mode("PIO")
    quorvel_sim.set_input("A", 0xC3)
    quorvel_sim.loopback(False)
    quorvel_sim.set_input("C", 0x3C)
    assert (quorvel_board.read("A"), quorvel_board.read("C")) == (0xC3, 0x3C)


def test_adc_reads_the_ladder_and_set_inputs(quorvel_board, quorvel_sim):
    quorvel_board.mode("adc")
    assert [quorvel_board.adc(k) for k in range(8)] == [round(k * 1023 / 7) for k in range(8)]
    quorvel_sim.set_adc(3, 512)
    quorvel_sim.set_adc(7, 0)
    assert (quorvel_board.adc(3), quorvel_board.adc(7)) == (512, 0)


def test_lcd_text_reaches_the_lcd(quorvel_board, quorvel_sim):
    quorvel_board.mode("stn")
    quorvel_board.lcd("ﾃｽﾄ OK")
    quorvel_board.lcd("end", at=77)
    quorvel_board.lcd("wraps here", at=35)
    lines = quorvel_sim.lcd_lines()
    assert lines[0].startswith("ﾃｽﾄ OK")
    assert lines[1].endswith("wraps") and lines[2].startswith(" here")
    assert lines[3].endswith("end")


@pytest.mark.parametrize("text, shown", [
    ("テスト", "ﾃｽﾄ"), ("ガパ", "ｶﾞﾊﾟ"), ("ＡＢ　１", "AB 1"), ("¥100", "\\100"), ("ｱｲｳ", "ｱｲｳ"),
])
def test_lcd_text_takes_the_half_width_forms(quorvel_board, quorvel_sim, text, shown):
    quorvel_board.mode("stn")
    quorvel_board.lcd(text, at=60)
    assert quorvel_sim.lcd_lines()[3] == shown.ljust(20)


@pytest.mark.parametrize("text, refused", [("漢字", "漢"), ("ﾃｽﾄ~", "~"), ("ひら", "ひ")])
def test_lcd_refuses_what_it_cannot_show_naming_it(quorvel_board, quorvel_sim, text, refused):
    quorvel_board.mode("stn")
    quorvel_board.lcd("unchanged")
    with pytest.raises(ValueError, match=refused):
        quorvel_board.lcd(text)
    assert quorvel_sim.lcd_lines()[0].startswith("unchanged")


def test_raw_returns_the_reply_text(quorvel_board, quorvel_sim):
    quorvel_board.mode("pio")
    quorvel_sim.set_input("A", 0x81)
    assert quorvel_board.raw("PI00") == "PI0081"
    assert quorvel_board.raw("PD01ff") == "PD01ff"  # fields echoed as received


@pytest.mark.parametrize("checksum, no_reply", [(True, False), (False, True), (True, True)])
def test_frame_options_are_announced_by_mode(quorvel_sim, checksum, no_reply):
    with quorvel.open(sim=True, checksum=checksum, no_reply=no_reply) as board:
        board.mode("pio")
        board.direction("B", 0x00)
        board.write("B", 0x96)
        assert board.read("C") == 0x96
        assert board.raw("PO0100") == ("" if no_reply else "PO0100")
        board.mode("adc")
        assert board.adc(1) == 146


def test_selftest_passes_with_the_plug_and_names_faulty_lines(quorvel_board, quorvel_sim):
    quorvel_board.mode("pio")
    report = quorvel_board.selftest()
    assert report.passed and bool(report) and report.faults == []

    # Without the plug each port reads its outside inputs: C3 held low, the
    # rest pulled up.
    quorvel_sim.loopback(False)
    quorvel_sim.set_input("C", 0xF7)
    report = quorvel_board.selftest()
    assert not report.passed
    assert {(f.name, f.kind) for f in report.faults} == {(f"B{k}/C{k}", "stuck-high") for k in range(8)} \
        | {("B3/C3", "stuck-low")}
    assert "B3/C3 stuck low" in str(report)
    # B and C are inputs again: both read what drives them from outside.
    quorvel_sim.set_input("B", 0x12)
    quorvel_sim.set_input("C", 0x34)
    assert (quorvel_board.read("B"), quorvel_board.read("C")) == (0x12, 0x34)


def test_a_closed_board_refuses_commands(quorvel_sim):
    with quorvel.open(sim=True) as board:
        assert not board.closed and "open" in repr(board)
    assert board.closed
    board.close()  # harmless twice
    with pytest.raises(ValueError, match="closed"):
        board.read("B")


# A row the board's table does not have, as _core.commands() gives rows.
MADE_UP_ROW = {
    "code": "ZP", "tool_name": "zpwm", "python_name": "zpwm", "name": "set a port's made-up duty",
    "fields": [{"name": "port", "entry": "letter", "values": 3}, {"name": "value", "entry": "hex", "values": 256}],
    "text": False, "value_length": 0, "unanswered_in_no_reply": True, "modes": ["PIO", "ADC", "STN"],
}


def test_the_boards_commands_are_the_tables_rows():
    rows = {row["code"]: row for row in _core.commands()}
    assert {"PD", "PO", "PI", "MD", "AD", "LD"} <= set(rows)
    assert rows["LD"] == {
        "code": "LD", "tool_name": "lcd", "python_name": "lcd", "name": "write text on the LCD", "help": "",
        "fields": [{"name": "line", "entry": "decimal", "values": 4},
                   {"name": "column", "entry": "decimal", "values": 20}],
        "text": True, "lcd_cells": True, "result": "none", "value_length": 0, "unanswered_in_no_reply": True,
        "modes": ["STN"],
    }
    assert [(rows[code]["python_name"], rows[code]["result"]) for code in ("PD", "PO", "PI", "AD")] == [
        ("direction", "none"), ("write", "none"), ("read", "port"), ("adc", "sample")]
    assert rows["PI"]["fields"] == [{"name": "port", "entry": "letter", "values": 3}]
    assert (rows["AD"]["value_length"], rows["AD"]["modes"]) == (4, ["ADC"])


def test_every_command_of_the_board_is_sent_by_one_method():
    for row in _core.commands():
        senders = [name for name, member in vars(quorvel.Board).items() if getattr(member, "_sends", None) == row["code"]]
        assert len(senders) == 1, (row["code"], senders)


def test_a_row_without_a_method_gets_one_named_by_the_tool():
    class Extended(quorvel.Board):
        pass

    quorvel._add_row_methods(Extended, _core.commands() + [MADE_UP_ROW])
    # The board's own rows are the hand-written methods' already.
    assert set(vars(Extended)) - set(vars(type("Empty", (quorvel.Board,), {}))) == {"zpwm"}
    assert list(inspect.signature(Extended.zpwm).parameters) == ["self", "port", "value"]
    assert Extended.zpwm._sends == "ZP" and Extended.zpwm.__doc__.startswith("ZP: set a port's made-up duty")


@pytest.mark.parametrize("arguments, message", [
    (("D", 0x80), "port must be 'A', 'B' or 'C' (or 0-2), not 'D'"),
    ((3, 0x80), "port must be 'A', 'B' or 'C' (or 0-2), not 3"),
    ((True, 0x80), "port must be 'A', 'B' or 'C' (or 0-2), not True"),
    (("B", 0x100), "value must be one byte, 0x00-0xFF, not 256"),
    (("B", "80"), "value must be one byte, 0x00-0xFF, not '80'"),
])
def test_a_made_up_rows_method_checks_its_arguments_by_kind(quorvel_board, quorvel_sim, arguments, message):
    zpwm = quorvel._method_for(MADE_UP_ROW)
    with pytest.raises(ValueError, match=re.escape(message)):
        zpwm(quorvel_board, *arguments)
    with pytest.raises(TypeError):
        zpwm(quorvel_board, "B")
    # Checked, the fields reach the core, which sends only the board's own commands.
    with pytest.raises(ValueError, match="'ZP' is not a command of the board"):
        zpwm(quorvel_board, port="b", value=0x80)


def test_every_row_works_through_a_method_made_from_it(quorvel_board, quorvel_sim):
    made = {row["code"]: quorvel._method_for(row) for row in _core.commands()}
    board = quorvel_board
    assert made["MD"](board, "pio") is None
    made["PD"](board, "C", 0xFF)
    made["PD"](board, "b", 0x00)
    made["PO"](board, "B", 0x5A)
    assert made["PI"](board, "C") == 0x5A  # through the loopback plug
    made["MD"](board, "ADC")
    quorvel_sim.set_adc(3, 0x1A5)
    assert made["AD"](board, 3) == 0x1A5
    made["MD"](board, "stn")
    made["LD"](board, 1, 2, "Hi")
    assert quorvel_sim.lcd_lines()[1][2:4] == "Hi"
    with pytest.raises(ValueError, match=re.escape("line must be 0-3, not 4")):
        made["LD"](board, 4, 0, "x")
    # Any row, in a mode it works in, with the first value of each field.
    first = {"letter": "A", "hex": 0, "decimal": 0}
    for row in _core.commands():
        made["MD"](board, row["modes"][0])
        arguments = [row["modes"][0] if field["entry"] == "mode" else first[field["entry"]] for field in row["fields"]]
        value = made[row["code"]](board, *arguments, *(["x"] if row["text"] else []))
        assert (value is None) == (row["value_length"] == 0), row["code"]
