"""The package's commands on the simulated board, as a test engineer uses them."""

from __future__ import annotations

import pytest

import quorvel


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
