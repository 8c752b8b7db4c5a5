#!/usr/bin/env bash
# The README's pictures of quorvel-line: the line page and a unit's printed
# record, taken in headless Chromium (through WebDriver) from the demo line
# (scripts/line-demo.sh) after it has run a while. Writes
# docs/line-dashboard.png and docs/line-run-record.png.
set -euo pipefail
cd "$(dirname "$0")/.."
port=${QUORVEL_LINE_PORT:-18080}
scripts/line-demo.sh --listen "127.0.0.1:$port" --for 120 >/dev/null &
demo=$!
trap 'kill -INT "$demo" 2>/dev/null || true; wait "$demo" 2>/dev/null || true' EXIT
sleep 45  # the stations have tested a few dozen units
/usr/bin/python3 - "$port" <<'PY'
import json, os, shutil, sys, tempfile, urllib.parse, urllib.request
from selenium import webdriver
from selenium.webdriver.chrome.service import Service

url = "http://127.0.0.1:%s/" % sys.argv[1]
profile = tempfile.mkdtemp(prefix="line-shots-")
options = webdriver.ChromeOptions()
options.binary_location = "/usr/bin/chromium"
for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile, "--hide-scrollbars"):
    options.add_argument(flag)
if os.geteuid() == 0:
    options.add_argument("--no-sandbox")
driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
try:
    driver.set_window_size(1280, 2200)
    driver.get(url)
    driver.save_screenshot("docs/line-dashboard.png")
    latest = urllib.request.urlopen(url + "api/units/" + urllib.parse.quote("SN320001", safe="")).read().decode()
    run = json.loads(latest.splitlines()[-1])["run"]
    driver.set_window_size(900, 1000)
    driver.get(url + "runs/" + run)
    driver.save_screenshot("docs/line-run-record.png")
finally:
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)
PY
echo "wrote docs/line-dashboard.png and docs/line-run-record.png"
