// quorvel._core: the shared C++ core as seen from Python. The package's
// Python layer (quorvel/__init__.py) names the arguments, documents them and
// turns these calls into the public API; nothing here is public on its own.
//
// Every call that reaches a board runs with the interpreter's lock released,
// so boards in different threads work at the same time. Failures become the
// package's exceptions (quorvel.errors): Failure by its kind, bad arguments
// ValueError.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "board_facts/board_facts.h"
#include "board_facts/commands.h"
#include "board_link/board_location.h"
#include "bytes/cp932.h"
#include "bytes/readable.h"
#include "protocol/lcd_text.h"
#include "python/src/board.h"
#include "test_record/outcome.h"
#include "test_record/step_record.h"
#include "python/src/board_library.h"
#include "python/src/failure.h"
#include "python/src/failure_words.h"
#include "python/src/run_store.h"
#include "python/src/sim_control.h"
#include "results/run_names.h"
#include "results/store_url.h"
#include "station/station_config.h"

namespace py = pybind11;
using quorvel_py::Board;
using quorvel_py::BoardLibrary;
using quorvel_py::Failure;
using quorvel_py::SimControl;

namespace {

// How a field is written, as the package names it.
const char* EntryName(board_facts::FieldEntry entry) {
  switch (entry) {
    case board_facts::FieldEntry::Letter: return "letter";
    case board_facts::FieldEntry::Hex: return "hex";
    case board_facts::FieldEntry::Decimal: return "decimal";
    case board_facts::FieldEntry::ModeName: return "mode";
    case board_facts::FieldEntry::FromText: return "text";
  }
  return "";
}

// The rows of board_facts::kCommands as plain Python values: code, tool and
// Python names, name and help line, the fields a person gives (name, how
// written, how many values), whether text follows (and whether it is the
// LCD's cells), the result's kind and length, silence in no-reply mode, the
// modes by name.
py::list CommandRows() {
  py::list rows;
  for (const board_facts::CommandFacts& row : board_facts::kCommands) {
    py::list fields;
    for (std::size_t i = 0; i < row.fieldCount; ++i) {
      const board_facts::FieldKindFacts& kind = board_facts::FieldKindOf(row.fieldKinds[i]);
      if (kind.entry == board_facts::FieldEntry::FromText) continue;
      py::dict field;
      field["name"] = kind.name;
      field["entry"] = EntryName(kind.entry);
      field["values"] = kind.values;
      fields.append(field);
    }
    py::list modes;
    for (const board_facts::ModeFacts& mode : board_facts::kModes) {
      if (row.modes & board_facts::ModeBit(mode.mode)) modes.append(mode.name);
    }
    py::dict entry;
    entry["code"] = row.code;
    entry["tool_name"] = row.toolName;
    entry["python_name"] = row.pythonName;
    entry["name"] = row.name;
    entry["help"] = row.help;
    entry["fields"] = fields;
    entry["text"] = row.TakesText();
    entry["lcd_cells"] = row.TextIsLcdCells();
    entry["result"] = board_facts::ResultKindOf(row.result).name;
    entry["value_length"] = row.valueLength;
    entry["unanswered_in_no_reply"] = row.UnansweredInNoReply();
    entry["modes"] = modes;
    rows.append(entry);
  }
  return rows;
}

// The package's exception class for a failure of the board client: its
// outcome's (test_record/outcome.h); the base class for a code no row stands
// for (outcome_test makes that loud).
const char* ClassName(board_client::Error error) {
  const auto outcome = board_client::OutcomeOf(error);
  const char* name = outcome ? test_record::Facts(*outcome).exception : "";
  return *name ? name : "Error";
}

// The outcome table as plain Python values, one dict per outcome: name,
// exit status (None when it has none of its own), exception class ("" for
// none), the JUnit element, the older stored name.
py::list OutcomeRows() {
  py::list rows;
  for (const test_record::OutcomeFacts& facts : test_record::kOutcomes) {
    py::dict row;
    row["name"] = facts.name;
    row["exit_status"] = facts.exitStatus >= 0 ? py::object(py::int_(facts.exitStatus)) : py::object(py::none());
    row["exception"] = facts.exception;
    row["junit"] = junit::OutcomeName(facts.junit);
    row["older_name"] = facts.olderName;
    rows.append(row);
  }
  return rows;
}

// Python runs a signal's handler (KeyboardInterrupt for Ctrl-C) only on the
// main thread and only between bytecodes, never while a board waits for a
// reply without the interpreter's lock. The wait asks this every step
// instead: on the thread that imported the package (the main thread), it
// takes the lock and lets pending handlers run; one that raised ends the wait
// with its exception set. Other threads are never interrupted (as in Python).
const std::thread::id g_importingThread = std::this_thread::get_id();

bool PythonSignalRaised() {
  if (std::this_thread::get_id() != g_importingThread) return false;
  py::gil_scoped_acquire gil;
  return PyErr_CheckSignals() != 0;
}

void RaiseFailure(const board_client::Failure& failure) {
  if (failure.error == board_client::Error::Interrupted) {
    if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
    return;
  }
  py::object errors = py::module_::import("quorvel.errors");
  py::object type = errors.attr(ClassName(failure.error));
  py::object error = type(quorvel_py::FailureMessage(failure));
  if (failure.error == board_client::Error::BoardError) error.attr("code") = failure.boardCode;
  if (!failure.reply.empty()) error.attr("reply") = bytes::Utf8FromCp932(failure.reply);
  PyErr_SetObject(type.ptr(), error.ptr());
}

// A command text in the board's code page; ValueError naming a character it
// cannot hold or a control character (which would cut the frame).
py::bytes CommandBytes(const std::string& text) {
  CString bytes;
  std::string why;
  if (!bytes::Utf8ToCp932(text, bytes, why)) throw std::invalid_argument(why);
  return py::bytes(bytes);
}

// LCD text as the LCD's cells (the same rules as `quorvel lcd`); ValueError
// naming the first character it cannot show.
py::bytes LcdBytes(const std::string& text) {
  const protocol::LcdCells cells = protocol::LcdCellsFromUtf8(text);
  if (!cells.ok) throw std::invalid_argument(cells.Refusal());
  return py::bytes(cells.cells);
}

results::Clock::time_point WallClock(double secondsSinceEpoch) {
  return results::Clock::time_point(
      std::chrono::duration_cast<results::Clock::duration>(std::chrono::duration<double>(secondsSinceEpoch)));
}

template <class T>
T Item(const py::dict& from, const char* key, T otherwise) {
  return from.contains(key) && !from[key].is_none() ? from[key].cast<T>() : otherwise;
}

double SecondsSinceEpoch(results::Clock::time_point time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// An outcome by its name in the outcome table (or the older name of it);
// ValueError for any other text.
test_record::Outcome OutcomeNamed(const std::string& name) {
  const auto outcome = test_record::ParseOutcome(name);
  if (!outcome) throw std::invalid_argument("'" + name + "' is not the name of an outcome");
  return *outcome;
}

// The core's step record as the pytest plugin writes it: the record's fields
// by their names, its outcome by the outcome table's name, its times in
// seconds since the epoch (as time.time() gives them).
void BindStepRecord(py::module_& m) {
  using test_record::StepRecord;
  py::class_<StepRecord>(m, "StepRecord")
      .def(py::init([](std::string name, int line, std::string command, std::string value,
                       std::optional<double> low, std::optional<double> high, std::optional<std::string> units,
                       const std::string& outcome, double started, double ended, std::string detail) {
             return StepRecord{.name = std::move(name), .line = line, .command = std::move(command),
                               .value = std::move(value), .units = std::move(units), .low = low, .high = high,
                               .outcome = OutcomeNamed(outcome), .started = WallClock(started),
                               .ended = WallClock(ended), .detail = std::move(detail)};
           }),
           py::kw_only(), py::arg("name") = "", py::arg("line") = 0, py::arg("command") = "", py::arg("value") = "",
           py::arg("low") = std::nullopt, py::arg("high") = std::nullopt, py::arg("units") = std::nullopt,
           py::arg("outcome") = test_record::Name(test_record::Outcome::Pass), py::arg("started") = 0.0,
           py::arg("ended") = 0.0, py::arg("detail") = "")
      .def_readwrite("name", &StepRecord::name)
      .def_readwrite("line", &StepRecord::line)
      .def_readwrite("command", &StepRecord::command)
      .def_readwrite("value", &StepRecord::value)
      .def_readwrite("low", &StepRecord::low)
      .def_readwrite("high", &StepRecord::high)
      .def_readwrite("units", &StepRecord::units)
      .def_property(
          "outcome", [](const StepRecord& step) { return std::string(test_record::Name(step.outcome)); },
          [](StepRecord& step, const std::string& name) { step.outcome = OutcomeNamed(name); })
      .def_property(
          "started", [](const StepRecord& step) { return SecondsSinceEpoch(step.started); },
          [](StepRecord& step, double seconds) { step.started = WallClock(seconds); })
      .def_property(
          "ended", [](const StepRecord& step) { return SecondsSinceEpoch(step.ended); },
          [](StepRecord& step, double seconds) { step.ended = WallClock(seconds); })
      .def_readwrite("detail", &StepRecord::detail);
}

// The pytest plugin's run, as plain Python values (the keys are the fields
// of results::Run; times are seconds since the epoch, as time.time() gives
// them) and its steps as the core's step records.
results::Run RunFromPython(const py::dict& given) {
  results::Run run;
  run.id = Item<std::string>(given, "id", "");
  run.unit = Item<std::string>(given, "unit", "");
  run.station = Item<std::string>(given, "station", "");
  run.location = Item<std::string>(given, "location", "");
  run.started = WallClock(Item<double>(given, "started", 0));
  run.ended = WallClock(Item<double>(given, "ended", 0));
  const std::string result = Item<std::string>(given, "result", "error");
  const auto parsed = results::ParseRunResult(result);
  if (!parsed) throw std::invalid_argument("'" + result + "' is not pass, fail, interrupted or error");
  run.result = *parsed;
  run.exitStatus = Item<int>(given, "exit_status", 0);
  run.tags = Item<std::vector<std::pair<std::string, std::string>>>(given, "tags", {});
  run.toolVersion = Item<std::string>(given, "tool_version", "");
  run.library = Item<std::string>(given, "library", "");
  run.program = Item<std::optional<std::string>>(given, "program", std::nullopt);
  run.revision = Item<std::optional<std::string>>(given, "revision", std::nullopt);
  run.scriptSha256 = Item<std::optional<std::string>>(given, "script_sha256", std::nullopt);
  for (const py::handle step : Item<py::list>(given, "steps", py::list())) {
    run.steps.push_back(step.cast<test_record::StepRecord>());
  }
  return run;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The shared C++ core of the quorvel package (internal; use the quorvel package).";

  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const Failure& failure) {
      RaiseFailure(failure.failure);
    } catch (const std::logic_error& error) {  // bad arguments, a closed board
      PyErr_SetString(PyExc_ValueError, error.what());
    }
  });

  py::class_<BoardLibrary, std::unique_ptr<BoardLibrary, py::nodelete>>(m, "Library")
      .def_property_readonly("simulated", &BoardLibrary::simulated)
      .def("boards", &BoardLibrary::Boards, py::call_guard<py::gil_scoped_release>());

  m.def("loader_library", &BoardLibrary::FromLoader, py::return_value_policy::reference,
        py::call_guard<py::gil_scoped_release>());
  m.def("simulated_library", &BoardLibrary::Simulated, py::return_value_policy::reference, py::arg("folder"),
        py::call_guard<py::gil_scoped_release>());
  m.def("is_location", &board_link::IsLocationText, py::arg("text"));
  m.def("simulated_board_folder", &quorvel_py::SimulatedBoardFolder, py::arg("module_path"));
  m.def("board_program", &quorvel_py::BoardProgram, py::arg("module_path"));
  m.def("use_postgres_module_beside", &quorvel_py::UsePackagesPostgresModule, py::arg("module_path"));

  // The board's modes by name and number, from the table the tool and the board read.
  py::dict modes;
  for (const board_facts::ModeFacts& facts : board_facts::kModes) modes[py::str(facts.name)] = static_cast<int>(facts.mode);
  m.attr("MODES") = modes;

  // The board's commands, one dict per row of the table the tool and the
  // board read; the package makes a method of each row no hand-written one sends.
  m.def("commands", &CommandRows);
  // How a step or a command turns out, from the table the tool and the store read.
  m.def("outcomes", &OutcomeRows);
  // The largest value an A/D sample takes, and the channels.
  m.attr("AD_MAXIMUM") = board_facts::kAdMaximum;
  m.attr("AD_CHANNELS") = board_facts::kAdChannels;


  m.def("lcd_bytes", &LcdBytes, py::arg("text"));
  m.def("command_bytes", &CommandBytes, py::arg("text"));
  m.def("decode", [](const py::bytes& bytes) { return bytes::Utf8FromCp932(std::string(bytes)); },
        py::arg("data"));
  m.def("lcd_text", [](const py::bytes& cells) { return protocol::Utf8FromLcdCells(std::string(cells)); },
        py::arg("cells"));

  py::class_<quorvel_py::SelfTestFault>(m, "Fault")
      .def_readonly("line", &quorvel_py::SelfTestFault::line)
      .def_readonly("kind", &quorvel_py::SelfTestFault::kind)
      .def_readonly("other", &quorvel_py::SelfTestFault::other)
      .def_readonly("name", &quorvel_py::SelfTestFault::name)
      .def_readonly("description", &quorvel_py::SelfTestFault::description);

  const auto released = py::call_guard<py::gil_scoped_release>();
  py::class_<Board>(m, "Board")
      .def(py::init([](BoardLibrary& library, int instance, bool checksum, bool noReply, long timeoutMs,
                       const std::string& location, long waitMs) {
             // A location is looked up now, and checked again once the board is open.
             if (!location.empty()) instance = library.InstanceAt(location);
             return std::make_unique<Board>(library, instance,
                                            quorvel_py::FrameOptions{checksum, noReply, timeoutMs, waitMs,
                                                                     PythonSignalRaised, location});
           }),
           py::arg("library"), py::arg("instance"), py::arg("checksum"), py::arg("no_reply"),
           py::arg("timeout_ms") = 0, py::arg("location") = std::string(), py::arg("wait_ms") = 0, released)
      .def_property_readonly("location", [](const Board& board) { return board.location(); })
      .def_property_readonly("instance", &Board::instance)
      .def_property_readonly("closed", &Board::closed)
      .def("close", &Board::Close, released)
      .def("command", [](Board& board, const std::string& code, const std::vector<int>& fields, const py::bytes& text) {
             const CString bytes(text);
             CString value;
             {
               py::gil_scoped_release release;
               value = board.Command(code, fields, bytes);
             }
             return py::bytes(value);
           }, py::arg("code"), py::arg("fields"), py::arg("text") = py::bytes())
      .def("raw", [](Board& board, const py::bytes& text) {
             const CString bytes(text);
             CString reply;
             {
               py::gil_scoped_release release;
               reply = board.Raw(bytes);
             }
             return py::bytes(reply);
           })
      .def("selftest", [](Board& board) {
             std::string hint;
             std::vector<quorvel_py::SelfTestFault> faults;
             {
               py::gil_scoped_release release;
               faults = board.SelfTest(hint);
             }
             return py::make_tuple(faults, hint);
           });

  // The results store, for the pytest plugin: one call per session's run.
  BindStepRecord(m);
  m.def("store_url_problem", &quorvel_py::StoreUrlProblem, py::arg("url"));
  // A run's names, checked at the door as the tool checks them. Bytes, not
  // str: a name from a command line that is not UTF-8 reaches here as it was
  // given (surrogate escapes encoded back) and is refused with its reason.
  m.def("run_name_problem", [](const std::string& kind, const py::bytes& text) -> std::optional<std::string> {
        for (const auto& bound : results::kNameBounds) {
          if (kind != bound.what) continue;
          std::string problem = results::NameProblem(bound.kind, std::string(text));
          if (problem.empty()) return std::nullopt;
          return problem;
        }
        throw std::invalid_argument("'" + kind + "' is not a run's name");
      }, py::arg("kind"), py::arg("text"));
  m.def("tags_problem", [](const std::vector<std::pair<py::bytes, py::bytes>>& given) -> std::optional<std::string> {
        std::vector<std::pair<std::string, std::string>> tags;
        tags.reserve(given.size());
        for (const auto& [key, value] : given) tags.emplace_back(std::string(key), std::string(value));
        std::string problem = results::TagsProblem(tags);
        if (problem.empty()) return std::nullopt;
        return problem;
      }, py::arg("tags"));
  m.def("record_run", [](const std::string& url, const py::dict& run) {
        results::Run converted = RunFromPython(run);
        quorvel_py::Delivered delivered;
        {
          py::gil_scoped_release release;
          delivered = quorvel_py::DeliverRun(url, std::move(converted));
        }
        return py::make_tuple(delivered.stored, delivered.messages);
      }, py::arg("url"), py::arg("run"));

  // The station's settings, read by the tool's own reader: its file, its
  // name, its default store. Values come back as bytes: the plugin says
  // which key is not UTF-8 rather than failing on a cast.
  m.def("default_config_path", &station::DefaultConfigPath);
  m.def("host_name", &station::HostName);
  m.def("default_store_url", [] { return results::Shown(results::DefaultStore()); });
  m.def("read_station_file", [](const std::string& path, bool mustExist) {
        const station::StationFile file = station::ReadStationFile(path, mustExist, station::EnvironmentKeys());
        if (!file.error.empty()) throw std::invalid_argument(file.error);
        py::list values;
        for (const auto& [key, inputs] : file.values) {
          py::list texts;
          for (const std::string& input : inputs) texts.append(py::bytes(input));
          values.append(py::make_tuple(py::bytes(key), texts));
        }
        return py::make_tuple(file.found, values);
      }, py::arg("path"), py::arg("must_exist"));

  py::class_<SimControl>(m, "SimControl")
      .def(py::init<BoardLibrary&>(), py::arg("library"))
      .def("set_reply_delay_ms", &SimControl::SetReplyDelayMs);
}
