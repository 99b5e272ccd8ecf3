/*
 * Starts the doctor as a child process and turns what it prints into findings that tests can
 * compare. Both public runners go through Run, which gathers the exit status and the two streams;
 * one then splits text lines and the other walks a parsed JSON document. The first departure from
 * the expected shape is noted in the report's malformed member and ends the parsing, so the
 * findings may then be incomplete and a test has to look at both.
 */
#include "DoctorRun.h"

#include <gtest/gtest.h>

#include <map>

#include "ExpectedCalls.h"
#include "HostProcess.h"
#include "Json.h"

namespace {

DoctorReport Run(const std::vector<std::wstring>& arguments, const Environment& environment) {
  HostLaunch launch;
  launch.executable = DoctorExecutable();
  launch.arguments = arguments;
  launch.input = InputMode::NullDevice;
  // Files, not pipes: under Wine, a platform call of the doctor's may start
  // the prefix's desktop process, which inherits the doctor's standard
  // streams and outlives it, so a pipe would not end with the doctor.
  launch.output = OutputMode::File;
  launch.errors = OutputMode::File;
  launch.environment = environment;
  DoctorReport report;
  HostProcess doctor;
  EXPECT_TRUE(doctor.Start(launch)) << "CreateProcess error " << GetLastError();
  if (!doctor.WaitForExit(kWait, &report.exitStatus)) {
    // A doctor that hangs fails the case, with what it wrote, rather than
    // holding the case until its time runs out.
    ADD_FAILURE() << "the doctor did not end within " << kWait << " ms";
    TerminateProcess(doctor.Process(), 0xDEAD);
    // Termination is asynchronous, so this second wait lets the process end before its status and
    // output are read.
    doctor.WaitForExit(kWait, &report.exitStatus);
  }
  report.output = doctor.Output();
  report.errors = doctor.Errors();
  return report;
}

std::string Lower(std::string text) {
  // The cast matters because tolower is undefined for negative values other than EOF.
  for (char& unit : text) unit = static_cast<char>(tolower(static_cast<unsigned char>(unit)));
  return text;
}

}  // namespace

Environment StatusVariables(const Statuses& statuses) {
  Environment variables;
  for (const auto& [call, status] : statuses) {
    // Room for "0x", eight digits and the terminator, 11 in all: S_FALSE becomes 0x00000001.
    wchar_t value[16];
    swprintf(value, 16, L"0x%08lX", static_cast<unsigned long>(status));
    variables.emplace_back(L"STANDIN_STATUS_" + call, value);
  }
  return variables;
}

std::wstring DoctorExecutable() {
  return DriverFolder() + L"..\\QuillmereDoctor.exe";
}

DoctorReport RunDoctorText(const std::vector<std::wstring>& arguments,
                           const Environment& environment) {
  DoctorReport report = Run(arguments, environment);
  const std::string& text = report.output;
  size_t start = 0;
  // Only CR LF ends a line; a lone LF stays inside it and is judged as part of its text.
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string line = text.substr(start, end - start);
    const size_t colon = line.find(": ");
    const std::string tag = line.substr(0, 4);
    const std::map<std::string, std::string> results = {
        {"ok  ", "ok"}, {"warn", "warn"}, {"FAIL", "fail"}, {"skip", "skipped"}};
    // In "warn source-id: x" the tag fills columns 0 to 3, a space column 4, and the id runs from
    // 5 to the colon at 14. The first space from column 5 is then at 15; one before the colon
    // would mean an id of two words. The length test comes first because line[4] is read next.
    if (line.size() < 6 || line[4] != ' ' || colon == std::string::npos ||
        results.count(tag) == 0 || line.find(' ', 5) < colon) {
      report.malformed = line;
      break;
    }
    const std::string result = results.at(tag);
    const bool needsFix = result == "warn" || result == "fail";
    // Works both ways: a warn or fail without a fix is malformed, and so is an ok or skipped with
    // one.
    if (needsFix != (line.find(" Fix: ", colon) != std::string::npos)) {
      report.malformed = line;
      break;
    }
    const std::string detail = line.substr(colon + 2);
    // UTF-16 never needs more units than UTF-8 needs bytes, so this size suffices; the resize then
    // trims it to what was written.
    std::wstring wide(detail.size(), L'\0');
    wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, detail.data(),
                                                        static_cast<int>(detail.size()), &wide[0],
                                                        static_cast<int>(wide.size()))));
    report.findings.push_back({line.substr(5, colon - 5), result, wide});
  }
  // Anything after the last CR LF is an unfinished line. An earlier complaint is kept, since start
  // then lies before the end anyway.
  if (report.malformed.empty() && start != text.size()) report.malformed = text.substr(start);
  return report;
}

DoctorReport RunDoctorJson(std::vector<std::wstring> arguments, const Environment& environment) {
  arguments.push_back(L"--json");
  DoctorReport report = Run(arguments, environment);
  JsonValue document;
  // The ending is checked here because ParseJson accepts any trailing white space, or none.
  if (report.output.size() < 2 || report.output.substr(report.output.size() - 2) != "\r\n" ||
      !ParseJson(report.output, &document) || document.kind != JsonValue::Kind::Object) {
    report.malformed = "not one JSON object: " + report.output;
    return report;
  }
  const JsonValue* overall = document.Member("result");
  const JsonValue* checks = document.Member("checks");
  // With exactly two members and both names found, there is no room for an extra or repeated one.
  if (document.members.size() != 2 || !overall || overall->kind != JsonValue::Kind::String ||
      !checks || checks->kind != JsonValue::Kind::Array) {
    report.malformed = "top level";
    return report;
  }
  report.overall.assign(overall->text.begin(), overall->text.end());
  for (const JsonValue& check : checks->items) {
    const char* const keys[] = {"id", "result", "detail", "fix"};
    // The count is tested first, and a false value stops the loop, so members[i] stays in range.
    // The keys must also come in this order.
    bool shaped = check.kind == JsonValue::Kind::Object && check.members.size() == 4;
    for (size_t i = 0; shaped && i < 4; ++i) {
      shaped = check.members[i].first == keys[i] &&
               check.members[i].second.kind == JsonValue::Kind::String;
    }
    if (!shaped) {
      report.malformed = "a check";
      return report;
    }
    const std::wstring& id = check.members[0].second.text;
    const std::wstring& result = check.members[1].second.text;
    const bool needsFix = result == L"warn" || result == L"fail";
    // Equality of the two flags is the error: a fix is needed but empty, or not needed but given.
    if (check.members[2].second.text.empty() || needsFix == check.members[3].second.text.empty()) {
      report.malformed = "detail or fix of " + std::string(id.begin(), id.end());
      return report;
    }
    report.findings.push_back({std::string(id.begin(), id.end()),
                               Lower(std::string(result.begin(), result.end())),
                               check.members[2].second.text});
  }
  return report;
}
