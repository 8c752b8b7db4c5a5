"""Reads the console's channel list over AT-SPI as a screen reader does:
its label, its current channel; then chooses another channel from the
keyboard and reads it again."""
import sys
import time

import pyatspi

import desktop_checks
from desktop_checks import check, failures

LABEL = "チャンネル"


def console_app():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "QuorvelTest":
            return app
    return None


def labels_of(accessible):
    return [target.name
            for relation in accessible.getRelationSet()
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
            for target in (relation.getTarget(i) for i in range(relation.getNTargets()))]


def channel_list(app):
    """The drop-down list that a screen reader announces as the channel."""
    return pyatspi.findDescendant(
        app, lambda a: a.getRole() == pyatspi.ROLE_COMBO_BOX and (a.name == LABEL or LABEL in labels_of(a)))


def current_channel(combo):
    """The channel as a screen reader reads out the list: its text."""
    return combo.queryText().getText(0, -1)


def wait_for(what, find, limit=60.0):
    # An accessible counts as false while it has no children: here anything found is there.
    return desktop_checks.wait_for(what, find, limit, not_yet=Exception, ready=lambda found: found is not None)


app = wait_for("the console on the accessibility bus", console_app)
combo = wait_for("the channel list", lambda: channel_list(app))

# The label: by name, and by the relation to the static text.
check(combo.name == LABEL, f"the list is named {combo.name!r}, not {LABEL!r}")
labels = labels_of(combo)
check(labels == [LABEL], f"the list is labelled by {labels!r}")

# The list of channels is there, with the current one.
check(combo.childCount == 1, f"the list has {combo.childCount} children")
entries = combo.getChildAtIndex(0)
names = [entries.getChildAtIndex(i).name for i in range(entries.childCount)]
check(names == [str(n) for n in range(8)], f"the entries are {names!r}")
shown = current_channel(combo)
check(shown == "0", f"at start the list reads {shown!r}")

# The list serves ADC mode: choose it as a screen-reader user does, by the
# radio button's action.
adc = pyatspi.findDescendant(app, lambda a: a.getRole() == pyatspi.ROLE_RADIO_BUTTON and a.name == "ADC モード")
check(adc is not None, "no radio button named 'ADC モード'")
actions = adc.queryAction()
actions.doAction([actions.getName(i) for i in range(actions.nActions)].index("Toggle"))
wait_for("the list to be enabled in ADC mode", lambda: combo.getState().contains(pyatspi.STATE_ENABLED) or None)
check(current_channel(combo) == "0", "choosing the mode keeps channel 0")

# Choose channel 2 as a keyboard user does: focus the list, Down twice.
combo.queryComponent().grabFocus()
wait_for("the list to take the focus", lambda: combo.getState().contains(pyatspi.STATE_FOCUSED) or None)
# One key at a time, each seen to arrive: on a loaded machine the first one
# can be lost while the window manager is still activating the window.
for target in ("1", "2"):
    end = time.monotonic() + 30.0
    while current_channel(combo) != target and time.monotonic() < end:
        pyatspi.Registry.generateKeyboardEvent(0xFF54, None, pyatspi.KEY_SYM)  # XK_Down
        arrived = time.monotonic() + 3.0
        while current_channel(combo) != target and time.monotonic() < arrived:
            time.sleep(0.05)
wait_for("channel 2", lambda: current_channel(combo) == "2" or None, limit=5.0)
shown = current_channel(combo)
check(shown == "2", f"after choosing, the list reads {shown!r}")
check(combo.name == LABEL, f"after choosing, the list is named {combo.name!r}")

if failures:
    sys.exit(f"{len(failures)} check(s) failed")
print("channel list: label and channel read on the accessibility bus")
