"""quorvel-line in a real browser: Debian's headless Chromium driven through
WebDriver (python3-selenium, chromium-driver). Each page renders with no
error in the browser's console, the charts are drawn with the data, the search
box finds a unit, a hostile serial stays text, and a new run appears on an
open page without a reload."""
import json
import os
import shutil
import subprocess
import tempfile
import time
import urllib.parse
import urllib.request

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

QUORVEL = os.environ["QUORVEL_EXE"]
LINE = os.environ["LINE_EXE"]
HOSTILE = "<img src=x onerror=alert(1)>"
SCRIPT = "mode adc\nadc 0 --expect-range 0:1023\nin B --expect {expected}\n"


class Line:
    """A store quorvel records into, and quorvel-line serving it."""

    def __init__(self, folder):
        self.folder = folder
        self.store = "sqlite:" + os.path.join(folder, "results.db")
        run = os.path.join(folder, "run")
        os.mkdir(run, 0o700)
        self.env = dict(os.environ, LC_ALL="C.UTF-8", XDG_RUNTIME_DIR=run, QUORVEL_SIM_PANEL="0",
                        XDG_DATA_HOME=os.path.join(folder, "data"), XDG_CONFIG_HOME=os.path.join(folder, "config"))
        self.env.pop("QUORVEL_RESULTS", None)
        self.server = None
        self.url = None

    def record(self, unit, expected, station="st1", program=None):
        """A run of the script test.qvs, its program named after it unless `program` is given."""
        script = os.path.join(self.folder, "test.qvs")
        with open(script, "w", encoding="utf-8") as f:
            f.write(SCRIPT.format(expected=expected))
        named = ["--program", program] if program else []
        subprocess.run([QUORVEL, "--sim", "--results", self.store, "--station", station, "--unit", "sim-0=" + unit,
                        *named, "--keep-going", "run", script], env=self.env, capture_output=True, check=False,
                       timeout=60)

    def start(self):
        self.server = subprocess.Popen([LINE, "--results", self.store, "--listen", "127.0.0.1:0"], env=self.env,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        first = self.server.stdout.readline()
        assert first.startswith("serving http://127.0.0.1:"), first
        self.url = first.split()[1]

    def api(self, path):
        with urllib.request.urlopen(self.url + path.lstrip("/"), timeout=10) as answer:
            return answer.read().decode()

    def stop(self):
        if self.server:
            self.server.terminate()
            assert self.server.wait(timeout=10) == 0


@pytest.fixture(scope="module")
def line():
    folder = tempfile.mkdtemp(prefix="line-browser-")
    served = Line(folder)
    served.record(HOSTILE, "00")
    served.record(HOSTILE, "FF")
    served.record("U2", "FF", station="st2")
    served.record("U3", "00", station="st2")
    served.record("U4", "FF", station="st2")
    served.record("U5", "00", station="st2", program="soak")
    served.start()
    yield served
    served.stop()
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture(scope="module")
def browser():
    profile = tempfile.mkdtemp(prefix="line-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
                 "--window-size=1280,1000"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses to run its sandbox as root
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(30)
    yield driver
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)


def console_errors(driver):
    return [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]


def run_id(line, unit):
    return json.loads(line.api("/api/units/" + urllib.parse.quote(unit, safe="")).splitlines()[0])["run"]


def test_every_page_renders_without_a_console_error(line, browser):
    ident = run_id(line, HOSTILE)
    pages = {
        "?since=": "The line",
        "units/" + urllib.parse.quote(HOSTILE, safe=""): "Unit " + HOSTILE,
        "runs/" + ident: "Test record: unit " + HOSTILE,
        "steps/" + urllib.parse.quote("line 2: adc 0", safe="") + "?since=": "Step line 2: adc 0",
    }
    for path, heading in pages.items():
        browser.get(line.url + path)
        assert browser.find_element(By.TAG_NAME, "h1").text == heading, path
        assert console_errors(browser) == [], path
        # What the store holds stays text: no element was made of it.
        assert browser.find_elements(By.CSS_SELECTOR, "img") == [], path
        assert browser.execute_script("return window.__hostile === undefined"), path


def test_the_charts_are_drawn_with_the_data(line, browser):
    browser.get(line.url + "?since=")
    bars = browser.find_elements(By.CSS_SELECTOR, "#yield svg rect.bar")
    assert len(bars) == 3  # one period; st1, st2 and st2's soak
    titles = sorted(bar.find_element(By.TAG_NAME, "title").get_attribute("textContent") for bar in bars)
    # st1: the hostile unit's first run failed (its retest passed); st2: U2 and U4 of U2, U3, U4.
    assert titles[0].startswith("st1 · test.qvs ") and titles[0].endswith(": first-pass yield 0.0% (0/1)"), titles
    assert titles[1].startswith("st2 · soak ") and titles[1].endswith(": first-pass yield 0.0% (0/1)"), titles
    assert titles[2].startswith("st2 · test.qvs ") and titles[2].endswith(": first-pass yield 66.7% (2/3)"), titles
    heights = sorted(bar.size["height"] for bar in bars)
    assert heights[0] == 0 < heights[2]  # drawn to scale
    pareto = browser.find_elements(By.CSS_SELECTOR, "#fails-most svg rect.bar.failing")
    assert len(pareto) == 3  # "line 3: in B" in each station's program
    browser.get(line.url + "steps/" + urllib.parse.quote("line 2: adc 0", safe="") + "?since=")
    statistics = json.loads(line.api("/api/steps/" + urllib.parse.quote("line 2: adc 0", safe="") + "?since="))
    histogram = browser.find_elements(By.CSS_SELECTOR, "#histogram svg rect.bar")
    assert len(histogram) == len(statistics["histogram"])
    assert sum(1 for bar in histogram if bar.size["height"] > 0) >= 1
    assert len(browser.find_elements(By.CSS_SELECTOR, "#histogram svg g.limit line")) == 2
    assert len(browser.find_elements(By.CSS_SELECTOR, "#run-chart svg circle.point")) == statistics["count"]
    assert console_errors(browser) == []


def test_the_search_box_finds_a_unit_and_its_serial_stays_text(line, browser):
    browser.get(line.url + "?since=")
    box = browser.find_element(By.ID, "serial")
    box.send_keys(HOSTILE + Keys.ENTER)  # as a scanner types it
    WebDriverWait(browser, 10).until(lambda d: "/units/" in d.current_url)
    assert urllib.parse.unquote(browser.current_url.split("/units/")[1]) == HOSTILE
    assert browser.find_element(By.TAG_NAME, "h1").text == "Unit " + HOSTILE
    assert len(browser.find_elements(By.CSS_SELECTOR, "tr.run")) == 2
    assert browser.find_elements(By.CSS_SELECTOR, "img") == []
    assert console_errors(browser) == []


def summary_rows(browser):
    return [row.text for row in browser.find_elements(By.CSS_SELECTOR, "#stations tr.station")]


def test_the_program_chosen_in_the_form_is_kept_in_the_url_and_narrows_the_numbers(line, browser):
    browser.get(line.url + "?since=")
    assert len(summary_rows(browser)) == 3  # st1's test.qvs, st2's soak and test.qvs
    choice = Select(browser.find_element(By.ID, "program"))
    assert [option.text for option in choice.options] == ["each apart", "soak", "test.qvs"]
    choice.select_by_visible_text("soak")
    browser.find_element(By.CSS_SELECTOR, "form.window button[type=submit]").click()
    WebDriverWait(browser, 10).until(lambda d: "program=soak" in d.current_url)
    query = urllib.parse.parse_qs(urllib.parse.urlparse(browser.current_url).query, keep_blank_values=True)
    assert query["program"] == ["soak"] and query["since"] == [""]
    rows = summary_rows(browser)
    assert len(rows) == 1 and rows[0].startswith("st2 · soak 1 0 1 0.0% (0/1)"), rows
    assert Select(browser.find_element(By.ID, "program")).first_selected_option.text == "soak"
    assert len(browser.find_elements(By.CSS_SELECTOR, "#yield svg rect.bar")) == 1
    assert "U2" not in browser.find_element(By.ID, "latest").text  # the latest runs are of soak only
    # The page's numbers are the summary's for the same question.
    api = json.loads(line.api("/api/summary?since=&program=soak"))
    assert (api["runs"], api["first_run_units"], api["first_pass_units"]) == (1, 1, 0)
    # A failing step's link keeps the program.
    step = browser.find_element(By.CSS_SELECTOR, "#fails-most li a")
    assert "program=soak" in step.get_attribute("href")
    # Every program together: one row per station.
    Select(browser.find_element(By.ID, "program")).select_by_index(0)
    browser.find_element(By.ID, "all-programs").click()
    browser.find_element(By.CSS_SELECTOR, "form.window button[type=submit]").click()
    WebDriverWait(browser, 10).until(lambda d: "all-programs=yes" in d.current_url)
    rows = summary_rows(browser)
    assert [row.split(" ")[0] for row in rows] == ["st1", "st2"], rows
    assert rows[1] == "st2 · all programs 4 0 4 50.0% (2/4) 50.0% (2/4)", rows
    assert browser.find_element(By.ID, "all-programs").is_selected()
    assert console_errors(browser) == []


def test_a_new_run_appears_on_an_open_page(line, browser):
    browser.get(line.url + "?since=")
    # A live update puts new content in place of the old: an element found
    # just before it may be gone when its text is read, and is looked up again.
    replaced = [StaleElementReferenceException]
    WebDriverWait(browser, 10, ignored_exceptions=replaced).until(
        lambda d: d.find_element(By.ID, "live-status").text == "live")
    assert "U-LIVE" not in browser.find_element(By.ID, "latest").text
    line.record("U-LIVE", "00")
    recorded = time.monotonic()
    WebDriverWait(browser, 5, poll_frequency=0.1, ignored_exceptions=replaced).until(
        lambda d: "U-LIVE" in d.find_element(By.ID, "latest").text)
    assert time.monotonic() - recorded < 2.5
    assert console_errors(browser) == []
