// The doctor's static checks, run as a tool runs them, against registry
// classes and DLL fixtures made for each case, in both forms.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "CaseName.h"
#include "DoctorPrefix.h"
#include "DoctorRun.h"
#include "ExpectedCalls.h"
#include "Regsvr32.h"

namespace {

// The order matters twice: reports are compared with it element by element, and the result strings
// of the rows are matched to it by position. A new check needs a word at the same place in
// kAllGood and in each row's own string. Counted from 0, source-file is 8, source-download-mark 13
// and source-signature 14.
const char* const kStaticIds[] = {
    "windows-build", "camera-api",           "camera-type-supported", "frame-server-service",
    "source-id",     "registration",         "threading-model",       "source-path",
    "source-file",   "source-architecture",  "source-exports",        "source-dependencies",
    "source-access", "source-download-mark", "source-signature",      "smart-app-control"};

// The findings a row expects: one word per id of kStaticIds, in order.
std::vector<Finding> Expected(const std::string& results) {
  // A string with too few words leaves the remaining results empty, which match no real result, so
  // the comparison fails instead of passing by accident. Words beyond the sixteenth are not looked
  // at.
  std::istringstream words(results);
  std::vector<Finding> findings;
  for (const char* id : kStaticIds) {
    std::string result;
    words >> result;
    findings.push_back({id, result, {}});
  }
  return findings;
}

// Every fixture is unsigned: source-signature warns.
constexpr char kAllGood[] = "ok ok ok ok ok ok ok ok ok ok ok ok ok ok warn ok";

// What Workspace::Make puts on disk. WithoutClassObject, WithoutCanUnload, ImportsNowhere,
// Executable and Signed are copies of separately built files. The damaged kinds start from
// valid.dll and are changed in memory, so each differs from a good DLL by one known fault.
enum class File {
  Valid,
  WithoutClassObject,
  WithoutCanUnload,
  ImportsNowhere,
  X86Machine,          // the valid DLL with its machine field changed
  TruncatedInData,     // headers whole, the tables' data cut off
  TruncatedInHeaders,  // cut inside the optional header
  HeaderPastEnd,       // e_lfanew beyond the file's end
  NotAnExecutable,
  Executable,  // a PE32+ x64 program, not a DLL
  Signed,      // the valid DLL signed by the fixtures' CA (sign_fixture.sh)
  Missing,
};

// The defaults describe a case in which no check fails, so a row names just what departs from it.
// A row that expects a "fail" must also set exitStatus to 1; warnings alone leave it at 0.
struct Row {
  const char* name;
  File file = File::Valid;
  ClassView view = ClassView::Machine;
  const wchar_t* threadingModel = L"Both";
  bool expandable = false;
  const char* zoneIdentifier = nullptr;  // content of the stream, if any
  const wchar_t* clsid = nullptr;        // in place of the registered one
  // In place of the file's path; "<folder>" stands for the case's folder,
  // without its trailing backslash.
  const wchar_t* registeredAs = nullptr;
  // The case's folder as a machine-wide variable, which the user's
  // environment also defines, to somewhere else; the path registered with it.
  bool machineAndUserVariable = false;
  bool inSystem32 = false;      // the file in System32, named source-<process>.dll
  bool importedBeside = false;  // the DLL ImportsNowhere imports, beside it
  bool windows10 = false;
  CameraApi cameraApi = CameraApi::Present;
  FrameServer frameServer = FrameServer::OnDemand;
  DWORD smartAppControl = kNoSmartAppControl;
  bool trustedRoot = false;  // the fixtures' CA in the machine's Root store
  Statuses statuses;
  std::string expected = kAllGood;
  DWORD exitStatus = 0;
  const char* mentioned = nullptr;  // text the output must hold
};

// Rows print as their names in test listings.
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

// Gives an empty vector when the file cannot be opened, which Make reports as a missing fixture
// through its size check.
std::vector<uint8_t> ReadBytes(const std::wstring& path) {
  std::vector<uint8_t> bytes;
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  bytes.resize(GetFileSize(file, nullptr));
  DWORD count = 0;
  ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr);
  // Keeps what was really read, so a short or failed read does not leave zero bytes that look like
  // content.
  bytes.resize(count);
  CloseHandle(file);
  return bytes;
}

// Replaces an existing file. The assertion ends this helper alone, so a caller continues after a
// failed open.
void WriteBytes(const std::wstring& path, const void* bytes, size_t size) {
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << "error " << GetLastError();
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr));
  CloseHandle(file);
}

// The DOS header holds the PE header's offset (e_lfanew) as four little-endian bytes at 0x3C. The
// caller must pass at least 0x40 bytes; memcpy avoids an unaligned read.
uint32_t PeOffset(const std::vector<uint8_t>& bytes) {
  uint32_t offset = 0;
  memcpy(&offset, bytes.data() + 0x3C, 4);
  return offset;
}

// A folder of the case's own beside the driver, and its fixture in it.
class Workspace {
 public:
  // The process id keeps test processes running side by side out of each other's folders. folder_
  // ends in a backslash, so file names are appended to it directly.
  explicit Workspace(const std::wstring& folderName)
      : folder_(DriverFolder() + folderName + L"-" + std::to_wstring(GetCurrentProcessId()) +
                L"\\") {
    CreateDirectoryW(folder_.c_str(), nullptr);
  }
  // A folder can be removed only once it is empty, so whatever a case puts in it has to be listed
  // in files_. Entries that were never written, as for File::Missing, just fail to delete.
  ~Workspace() {
    for (const std::wstring& file : files_) DeleteFileW(file.c_str());
    RemoveDirectoryW(folder_.c_str());
  }

  const std::wstring& Folder() const { return folder_; }

  // Reads the built fixture, damages it in memory where the kind asks for that, and writes it
  // under the given name. The path is returned even when nothing was written.
  std::wstring Make(File kind, const std::wstring& name) {
    const wchar_t* built = kind == File::WithoutClassObject ? L"without-class-object.dll"
                           : kind == File::WithoutCanUnload ? L"without-can-unload.dll"
                           : kind == File::ImportsNowhere   ? L"imports-nowhere.dll"
                                                            : L"valid.dll";
    std::vector<uint8_t> bytes =
        ReadBytes(kind == File::Executable ? DriverFolder() + L"standin-cameras.exe"
                  : kind == File::Signed   ? SigningFolder() + L"signed.dll"
                                           : FixtureFolder() + built);
    // The changes below rely on this size: TruncatedInData cuts at 1024 bytes, and the header
    // edits write to fixed places near the start.
    EXPECT_GT(bytes.size(), 1024u) << "fixture missing";
    const std::wstring path = Add(name);
    // For Missing the path is recorded and returned without a file behind it. A fixture that is
    // too small stops here as well, before its offsets are used.
    if (kind == File::Missing || bytes.size() <= 1024) return path;
    const uint32_t pe = PeOffset(bytes);
    switch (kind) {
      case File::X86Machine:
        // The machine field follows the 4-byte PE signature. The bytes 4C 01 read as 0x014C, the
        // x86 machine type, while the optional header stays PE32+; this is why the doctor is
        // expected to call it "a PE32+ file for x86".
        bytes[pe + 4] = 0x4C;
        bytes[pe + 5] = 0x01;
        break;
      case File::TruncatedInData:
        bytes.resize(1024);
        break;
      case File::TruncatedInHeaders:
        // 4 bytes of signature and 20 of file header make 24, and 40 more end inside the optional
        // header, which takes 240 bytes in a usual PE32+ file.
        bytes.resize(pe + 24 + 40);
        break;
      case File::HeaderPastEnd: {
        // For a file of 4096 bytes the offset becomes 4112, which lies past the end although the
        // file itself keeps its full length.
        const uint32_t past = static_cast<uint32_t>(bytes.size()) + 16;
        memcpy(bytes.data() + 0x3C, &past, 4);
        break;
      }
      case File::NotAnExecutable: {
        static const char kText[] = "this is not a DLL\r\n";
        // Leaves out the literal's terminating null. The text begins with "th", so the MZ test is
        // the first to refuse it.
        bytes.assign(kText, kText + sizeof kText - 1);
        break;
      }
      default:
        break;
    }
    WriteBytes(path, bytes.data(), bytes.size());
    return path;
  }

  // A file the case makes outside its folder, deleted with the workspace.
  std::wstring MakeAt(File kind, const std::wstring& path) {
    // Make records its temporary path last, so pop_back drops exactly that entry, and the final
    // path takes its place for the destructor. The kind must be one that writes a file, since the
    // move fails for Missing. The target must be on the same volume, because the move does not
    // allow copying.
    const std::wstring made = Make(kind, L"outside");
    files_.pop_back();
    EXPECT_TRUE(MoveFileExW(made.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
        << "error " << GetLastError();
    files_.push_back(path);
    return path;
  }

  void Copy(const std::wstring& from, const std::wstring& name) {
    EXPECT_TRUE(CopyFileW(from.c_str(), Add(name).c_str(), FALSE)) << "error " << GetLastError();
  }

  // Under Wine, a stream name makes a file of that name beside the file.
  void MarkZone(const std::wstring& path, const char* content) {
    // The path must lie inside the workspace, since the folder's length is cut off its front:
    // "source.dll" becomes "source.dll:Zone.Identifier". Going through Add gets the separate file
    // that Wine makes deleted too.
    WriteBytes(Add(path.substr(folder_.size()) + L":Zone.Identifier"), content, strlen(content));
  }

 private:
  // Records the name before the file exists, so a half-finished one is cleaned up too. The result
  // is a copy because a later push_back may move the vector's strings.
  std::wstring Add(const std::wstring& name) {
    files_.push_back(folder_ + name);
    return files_.back();
  }

  std::wstring folder_;
  std::vector<std::wstring> files_;
};

class StaticChecks : public testing::TestWithParam<Row> {};

// Sets up the file, the registration and the system, runs both forms against that same state, and
// compares them with one expected list. The guards are destroyed in reverse order, so the system
// and the registry are put back before the workspace deletes the files.
TEST_P(StaticChecks, BothFormsGiveEachCheckItsResult) {
  if (!PrepareDoctorSystem()) GTEST_SKIP() << "changes the system: Wine only";
  const Row& row = GetParam();
  Workspace workspace(L"doctor-case");
  wchar_t systemFolder[MAX_PATH];
  GetSystemDirectoryW(systemFolder, MAX_PATH);
  // The process id keeps the name from clashing with a system DLL or with another test process;
  // "<system name>" in a row stands for it.
  const std::wstring systemName = L"source-" + std::to_wstring(GetCurrentProcessId()) + L".dll";
  const std::wstring path =
      row.inSystem32 ? workspace.MakeAt(row.file, std::wstring(systemFolder) + L"\\" + systemName)
                     : workspace.Make(row.file, L"source.dll");
  if (row.zoneIdentifier) workspace.MarkZone(path, row.zoneIdentifier);
  if (row.importedBeside) {
    workspace.Copy(DriverFolder() + L"doctor-nowhere\\quillmere-nowhere.dll",
                   L"quillmere-nowhere.dll");
  }
  Environment environment = StatusVariables(row.statuses);
  std::wstring registered = path;
  // The variable is given to the doctor's process alone, so the doctor can expand the path but a
  // service could not.
  if (row.expandable) {
    environment.emplace_back(L"DOCTOR_CASE_FOLDER", workspace.Folder());
    registered = L"%DOCTOR_CASE_FOLDER%source.dll";
  }
  const std::wstring bothName = L"DOCTOR_BOTH_" + std::to_wstring(GetCurrentProcessId());
  const wchar_t kMachineEnvironment[] =
      L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
  // The machine's value leads to the real file and the user's to another folder, so the results
  // show which one was used. This replaces the path chosen for expandable, but the row must still
  // set expandable to have the value stored as REG_EXPAND_SZ.
  if (row.machineAndUserVariable) {
    const std::wstring elsewhere = L"C:\\quillmere-nowhere\\";
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kMachineEnvironment, bothName.c_str(), REG_SZ,
                              workspace.Folder().c_str(),
                              static_cast<DWORD>((workspace.Folder().size() + 1) * 2)),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Environment", bothName.c_str(), REG_SZ,
                              elsewhere.c_str(), static_cast<DWORD>((elsewhere.size() + 1) * 2)),
              ERROR_SUCCESS);
    // The user's value wins in the user's own environment.
    environment.emplace_back(bothName, elsewhere);
    registered = L"%" + bothName + L"%source.dll";
  }
  // Comes last and so overrides both variable forms.
  if (row.registeredAs) {
    registered = row.registeredAs;
    const size_t folder = registered.find(L"<folder>");
    if (folder != std::wstring::npos) {
      // "<folder>" is 8 characters long. The workspace's trailing backslash is dropped, so the
      // placeholder can stand for the folder itself.
      registered.replace(folder, 8, workspace.Folder().substr(0, workspace.Folder().size() - 1));
    }
    const size_t name = registered.find(L"<system name>");
    // "<system name>" is 13 characters long.
    if (name != std::wstring::npos) registered.replace(name, 13, systemName);
  }
  ClassRegistration registration(row.view, registered, row.threadingModel, row.expandable);
  SystemState system(row.windows10, row.cameraApi, row.frameServer);
  SmartAppControlSetting smartAppControl(row.smartAppControl);
  std::unique_ptr<TrustedTestRoot> root;
  // Unsigned files do not depend on the CA, so the helper program runs for signed ones alone. With
  // trustedRoot false it still runs, to remove a CA that may have been left behind.
  if (row.file == File::Signed) root = std::make_unique<TrustedTestRoot>(row.trustedRoot);
  // A row's own id replaces the one passed to the doctor; the fresh class stays registered beside
  // it.
  const std::wstring clsid = row.clsid ? row.clsid : registration.Clsid();

  const DoctorReport text = RunDoctorText({clsid}, environment);
  const DoctorReport json = RunDoctorJson({clsid}, environment);
  const std::vector<Finding> expected = Expected(row.expected);
  for (const DoctorReport* report : {&text, &json}) {
    SCOPED_TRACE(report == &text ? "text form" : "JSON form");
    EXPECT_EQ(report->malformed, "") << report->output;
    // The vectors are compared whole, so a missing, additional or reordered check fails as well as
    // a wrong result.
    EXPECT_EQ(report->findings, expected) << report->output;
    EXPECT_EQ(report->exitStatus, row.exitStatus);
    EXPECT_EQ(report->errors, "");
  }
  // Warnings keep the exit status at 0, so a report holding them still has "ok" as its overall
  // result.
  EXPECT_EQ(json.overall, row.exitStatus == 0 ? "ok" : "fail");
  // Looked for in the text form, where quotes and backslashes stand as they are; JSON would escape
  // them.
  if (row.mentioned) EXPECT_NE(text.output.find(row.mentioned), std::string::npos) << text.output;
  if (row.machineAndUserVariable) {
    // No guard object owns these two values, so they are deleted by hand, after both runs have
    // used them.
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kMachineEnvironment, bothName.c_str());
    RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Environment", bothName.c_str());
  }
}

std::vector<Row> Rows() {
  std::vector<Row> rows;
  const auto add = [&](Row row) { rows.push_back(std::move(row)); };
  {
    Row row{"Valid"};
    row.mentioned =
        "the FrameServer service is enabled (stopped); it runs as NT AUTHORITY\\LocalService; its "
        "service SID type is none";
    add(row);
  }
  {
    // One account, read once: the one frame-server-service reports is the
    // one source-access judges.
    Row row{"FrameServerAsLocalSystem"};
    // The expected text runs across the line break into the next check, which pins the SID type as
    // the last thing on the service's line.
    row.frameServer = FrameServer::AsLocalSystem;
    row.mentioned =
        "it runs as LocalSystem; its service SID type is none\r\n"
        "ok   source-id";
    add(row);
  }
  {
    // The same state as the row before. A row holds one expected text, so the account named by
    // source-access takes a row of its own.
    Row row{"FrameServerAsLocalSystemJudgedAsLocalSystem"};
    row.frameServer = FrameServer::AsLocalSystem;
    row.mentioned = "the FrameServer service (LocalSystem, NT SERVICE\\FrameServer) may read";
    add(row);
  }
  // The signer's name and the chain's trust, with the fixtures' CA in the
  // machine's Root store and without it.
  {
    // With the CA trusted, source-signature turns from the usual warn to ok, the last word but
    // one.
    Row row{"SignedByATrustedChain"};
    row.file = File::Signed;
    row.trustedRoot = true;
    row.expected = "ok ok ok ok ok ok ok ok ok ok ok ok ok ok ok ok";
    row.mentioned =
        "source-signature: signed by \"Quillmere Doctor Test Signer\", and Windows trusts its "
        "certificate chain";
    add(row);
  }
  {
    // Keeps kAllGood: an untrusted signature gets the same warn as none at all, and the exit
    // status stays 0.
    Row row{"SignedByAnUntrustedChain"};
    row.file = File::Signed;
    row.mentioned =
        "source-signature: signed by \"Quillmere Doctor Test Signer\", but Windows does not "
        "trust the signature's chain here";
    add(row);
  }
  // Smart App Control refuses what is unsigned or untrusted wherever it is on.
  {
    Row row{"SmartAppControlOnUnsignedSource"};
    row.smartAppControl = 1;
    row.expected = "ok ok ok ok ok ok ok ok ok ok ok ok ok ok warn fail";
    row.exitStatus = 1;
    row.mentioned =
        "smart-app-control: Smart App Control is on (VerifiedAndReputablePolicyState = 1 under "
        "HKLM\\SYSTEM\\CurrentControlSet\\Control\\CI\\Policy), and the source is unsigned";
    add(row);
  }
  {
    // trustedRoot stays false, so the signature exists but its chain does not hold. The result
    // words equal those of the unsigned row, and the expected text tells the two reasons apart.
    Row row{"SmartAppControlOnUntrustedSource"};
    row.smartAppControl = 1;
    row.file = File::Signed;
    row.expected = "ok ok ok ok ok ok ok ok ok ok ok ok ok ok warn fail";
    row.exitStatus = 1;
    row.mentioned = "signed by a certificate chain Windows does not trust";
    add(row);
  }
  {
    Row row{"SmartAppControlOnTrustedSource"};
    row.smartAppControl = 1;
    row.file = File::Signed;
    row.trustedRoot = true;
    row.expected = "ok ok ok ok ok ok ok ok ok ok ok ok ok ok ok ok";
    row.mentioned = "Smart App Control is on (VerifiedAndReputablePolicyState = 1";
    add(row);
  }
  {
    // Setting 0 is a different case from the default, which writes no value: the expected text
    // quotes the number that was read.
    Row row{"SmartAppControlOff"};
    row.smartAppControl = 0;
    row.mentioned =
        "ok   smart-app-control: Smart App Control is off "
        "(VerifiedAndReputablePolicyState = 0";
    add(row);
  }
  {
    // Evaluation is a warning and not a failure, so exitStatus keeps its default of 0.
    Row row{"SmartAppControlInEvaluation"};
    row.smartAppControl = 2;
    row.expected = "ok ok ok ok ok ok ok ok ok ok ok ok ok ok warn warn";
    row.mentioned = "in evaluation (VerifiedAndReputablePolicyState = 2";
    add(row);
  }
  {
    // 3 is a value the doctor has no name for. It has to warn and show the number, not pass it as
    // off or fail it as on.
    Row row{"SmartAppControlStateUnknown"};
    row.smartAppControl = 3;
    row.expected = "ok ok ok ok ok ok ok ok ok ok ok ok ok ok warn warn";
    row.mentioned = "state is unknown (VerifiedAndReputablePolicyState = 3";
    add(row);
  }
  {
    // The restricted type is reported but not counted against the source, so all results stay as
    // in kAllGood.
    Row row{"FrameServerRestricted"};
    row.frameServer = FrameServer::Restricted;
    row.mentioned = "its service SID type is restricted, so its token is write-restricted";
    add(row);
  }
  {
    // The service sees the machine's value, never the user's.
    Row row{"VariableTheMachineAndTheUserBothDefine"};
    // Expanding with the user's value would give C:\quillmere-nowhere\source.dll, so an ok for
    // source-path and source-file shows that the machine's value was used.
    row.machineAndUserVariable = true;
    row.expandable = true;
    add(row);
  }
  {
    // Who may read it, by the service's account and its service SID. Wine
    // keeps no file's DACL but its own default, so the tables of
    // access_judgement_test judge the ACLs themselves.
    Row row{"AccessNamesTheServicesIdentity"};
    row.mentioned = "NT SERVICE\\FrameServer) may read and execute the file";
    add(row);
  }
  {
    Row row{"UserVariableInTheRegisteredPath"};
    row.expandable = true;
    // Only source-path fails. The file can still be found with the doctor's own environment, so
    // the checks of the file itself go on and pass.
    row.expected = "ok ok ok ok ok ok ok fail ok ok ok ok ok ok warn ok";
    row.exitStatus = 1;
    row.mentioned = "the path uses %DOCTOR_CASE_FOLDER%, which the service expands";
    add(row);
  }
  {
    Row row{"WithoutCanUnloadIsAWarning"};
    row.file = File::WithoutCanUnload;
    // A missing DllCanUnloadNow is a warning with status 0, unlike a missing DllGetClassObject in
    // the next row, which fails.
    row.expected = "ok ok ok ok ok ok ok ok ok ok warn ok ok ok warn ok";
    row.mentioned = "DllCanUnloadNow";
    add(row);
  }
  {
    Row row{"WithoutClassObject"};
    row.file = File::WithoutClassObject;
    row.expected = "ok ok ok ok ok ok ok ok ok ok fail ok ok ok warn ok";
    row.exitStatus = 1;
    row.mentioned = "does not export DllGetClassObject";
    add(row);
  }
  {
    Row row{"ImportsADllFoundNowhere"};
    row.file = File::ImportsNowhere;
    // The exports are fine, so the fault shows up in source-dependencies alone.
    // ImportedDllBesideTheSource below is the counterpart with the import present.
    row.expected = "ok ok ok ok ok ok ok ok ok ok ok fail ok ok warn ok";
    row.exitStatus = 1;
    row.mentioned = "imports quillmere-nowhere.dll,";
    add(row);
  }
  {
    Row row{"X86Machine"};
    row.file = File::X86Machine;
    // A wrong machine type does not stop the reading of the tables: exports and dependencies are
    // still judged, and pass.
    row.expected = "ok ok ok ok ok ok ok ok ok fail ok ok ok ok warn ok";
    row.exitStatus = 1;
    row.mentioned = "a PE32+ file for x86; this system is x64";
    add(row);
  }
  {
    Row row{"TruncatedInData"};
    row.file = File::TruncatedInData;
    // The headers are complete, so the architecture passes. The export and import tables lie in
    // the part cut off, so the two checks that need them fail.
    row.expected = "ok ok ok ok ok ok ok ok ok ok fail fail ok ok warn ok";
    row.exitStatus = 1;
    row.mentioned = "the export table is malformed";
    add(row);
  }
  {
    Row row{"TruncatedInHeaders"};
    row.file = File::TruncatedInHeaders;
    // With headers that cannot be read there are no tables to look for, so exports and
    // dependencies are skipped, not failed. Access, download mark and signature do not need the PE
    // headers and still get results.
    row.expected = "ok ok ok ok ok ok ok ok ok fail skipped skipped ok ok warn ok";
    row.exitStatus = 1;
    row.mentioned = "not a valid PE file: the file ends inside the optional header";
    add(row);
  }
  {
    Row row{"HeaderOffsetPastTheEnd"};
    row.file = File::HeaderPastEnd;
    row.expected = "ok ok ok ok ok ok ok ok ok fail skipped skipped ok ok warn ok";
    row.exitStatus = 1;
    row.mentioned = "the PE header offset points past the file's end";
    add(row);
  }
  {
    Row row{"NotAnExecutable"};
    row.file = File::NotAnExecutable;
    row.expected = "ok ok ok ok ok ok ok ok ok fail skipped skipped ok ok warn ok";
    row.exitStatus = 1;
    row.mentioned = "no MZ signature";
    add(row);
  }
  {
    Row row{"RegisteredFileMissing"};
    row.file = File::Missing;
    // The path is well formed, so source-path passes and source-file is the first to fail. The six
    // checks that need the file's content or properties are skipped; smart-app-control still
    // reports.
    row.expected =
        "ok ok ok ok ok ok ok ok fail skipped skipped skipped skipped skipped skipped ok";
    row.exitStatus = 1;
    add(row);
  }
  {
    Row row{"NotRegistered"};
    row.view = ClassView::None;
    // Without a registration there is no threading model and no path, so nine checks are skipped,
    // from threading-model to source-signature.
    row.expected =
        "ok ok ok ok ok fail skipped skipped skipped skipped skipped skipped skipped skipped "
        "skipped ok";
    row.exitStatus = 1;
    add(row);
  }
  {
    Row row{"RegisteredForTheUserOnly"};
    row.view = ClassView::UserOnly;
    // A class under the user's key fails like no registration at all; the expected text makes sure
    // that the reason given is the user's key.
    row.expected =
        "ok ok ok ok ok fail skipped skipped skipped skipped skipped skipped skipped skipped "
        "skipped ok";
    row.exitStatus = 1;
    row.mentioned = "registered only for the current user";
    add(row);
  }
  {
    Row row{"RegisteredIn32BitViewOnly"};
    row.view = ClassView::Machine32Only;
    row.expected =
        "ok ok ok ok ok fail skipped skipped skipped skipped skipped skipped skipped skipped "
        "skipped ok";
    row.exitStatus = 1;
    row.mentioned = "32-bit view";
    add(row);
  }
  {
    Row row{"SourceIdWithoutBraces"};
    // The right digits without the braces: source-id fails by the form, and the registry lookup is
    // skipped as well.
    row.clsid = L"5A4A0A55-8C1B-4E39-A8F1-2B7D2C8E9F01";
    row.expected =
        "ok ok ok ok fail skipped skipped skipped skipped skipped skipped skipped skipped skipped "
        "skipped ok";
    row.exitStatus = 1;
    add(row);
  }
  {
    Row row{"ApartmentThreaded"};
    row.threadingModel = L"Apartment";
    // The threading model is judged on its own, so the checks of the path and the file still run
    // and pass.
    row.expected = "ok ok ok ok ok ok fail ok ok ok ok ok ok ok warn ok";
    row.exitStatus = 1;
    row.mentioned = "ThreadingModel is \"Apartment\"";
    add(row);
  }
  {
    Row row{"NoThreadingModel"};
    // Leaves the value out of the registry, which must fail just as a wrong model does.
    row.threadingModel = nullptr;
    row.expected = "ok ok ok ok ok ok fail ok ok ok ok ok ok ok warn ok";
    row.exitStatus = 1;
    add(row);
  }
  // The mark says where the file came from; nothing refuses to load it for
  // that, so a download is a warning whose fix is to unblock it.
  const struct {
    const char* name;
    const char* content;
    const char* result;
  } zones[] = {
      {"DownloadedFromTheInternet", "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=about:internet\r\n",
       "warn"},
      {"FromARestrictedSite", "[ZoneTransfer]\r\nZoneId=4\r\n", "warn"},
      {"FromTheIntranet", "[ZoneTransfer]\r\nZoneId=1\r\n", "ok"},
      {"FromThisComputer", "[ZoneTransfer]\r\nZoneId=0\r\n", "ok"},
      {"ZoneIdOutsideItsSection", "[Other]\r\nZoneId=3\r\n", "warn"},
  };
  // One row per zone, each with the valid DLL and a different mark beside it. The last one has a
  // ZoneId outside the section it belongs to; the mark is there without a usable zone, and that
  // has to warn, not pass.
  for (const auto& zone : zones) {
    Row row{zone.name};
    row.zoneIdentifier = zone.content;
    // Thirteen ok words come first, so the zone's result lands on source-download-mark, followed
    // by the usual signature warn and the policy's ok.
    row.expected =
        std::string("ok ok ok ok ok ok ok ok ok ok ok ok ok ") + zone.result + " warn ok";
    if (std::string(zone.result) == "warn") row.mentioned = "Unblock-File";
    add(row);
  }
  {
    Row row{"ExecutableRegistered"};
    row.file = File::Executable;
    // The machine type is right but the file is not a DLL, so the architecture check fails for
    // another reason than in X86Machine. Its import table is whole, so the dependencies pass.
    row.expected = "ok ok ok ok ok ok ok ok ok fail fail ok ok ok warn ok";
    row.exitStatus = 1;
    row.mentioned = "a PE32+ x64 file, but not a DLL";
    add(row);
  }
  {
    Row row{"ImportedDllBesideTheSource"};
    row.file = File::ImportsNowhere;
    // The same DLL as in ImportsADllFoundNowhere. With the imported one in the source's folder,
    // kAllGood applies again.
    row.importedBeside = true;
    add(row);
  }
  {
    Row row{"FullwidthDigitInTheSourceId"};
    // U+FF11 is a fullwidth 1. The id has its braces and the right length of 38, so a digit test
    // that accepts digits outside ASCII would let it through.
    row.clsid = L"{5A4A0A55-8C1B-4E39-A8F1-2B7D2C8E9F0\xFF11}";
    row.expected =
        "ok ok ok ok fail skipped skipped skipped skipped skipped skipped skipped skipped skipped "
        "skipped ok";
    row.exitStatus = 1;
    add(row);
  }
  {
    Row row{"EmptyRegisteredPath"};
    row.registeredAs = L"";
    // An empty path counts as a faulty registration, so registration fails and source-path is
    // skipped rather than failed.
    row.expected =
        "ok ok ok ok ok fail skipped skipped skipped skipped skipped skipped skipped skipped "
        "skipped ok";
    row.exitStatus = 1;
    row.mentioned = "holds no path to the DLL";
    add(row);
  }
  {
    Row row{"ThreadingModelInAnyCase"};
    // Lower case must pass as "Both" does: the comparison has to ignore case.
    row.threadingModel = L"both";
    add(row);
  }
  {
    Row row{"FolderRegistered"};
    row.registeredAs = L"<folder>";
    // The folder exists and its path is absolute, so source-path passes, and source-file has to
    // notice that it is no file.
    row.expected =
        "ok ok ok ok ok ok ok ok fail skipped skipped skipped skipped skipped skipped ok";
    row.exitStatus = 1;
    row.mentioned = " is a folder";
    add(row);
  }
  {
    Row row{"UncPath"};
    row.registeredAs = L"\\\\localhost\\share\\source.dll";
    // Two failures: the network path is refused as a path, and the file is still looked for and
    // not found. A relative path, in the next row, stops after the first.
    row.expected =
        "ok ok ok ok ok ok ok fail fail skipped skipped skipped skipped skipped skipped ok";
    row.exitStatus = 1;
    row.mentioned = "is on the network, where the service presents anonymous credentials";
    add(row);
  }
  {
    Row row{"RelativePath"};
    // A relative path names no definite file, so the checks after source-path are skipped instead
    // of being run against the current folder.
    row.registeredAs = L"doctor-case\\source.dll";
    row.expected =
        "ok ok ok ok ok ok ok fail skipped skipped skipped skipped skipped skipped skipped ok";
    row.exitStatus = 1;
    row.mentioned = "is relative";
    add(row);
  }
  {
    // Found where the loader looks in the service, never in the doctor's
    // current folder.
    Row row{"BareNameInSystem32"};
    row.inSystem32 = true;
    // MakeAt puts the DLL into System32 and the registry holds just its name, so passing depends
    // on a search that includes System32.
    row.registeredAs = L"<system name>";
    row.mentioned = "a bare name, which the loader finds at ";
    add(row);
  }
  {
    Row row{"BareNameFoundNowhere"};
    row.registeredAs = L"quillmere-doctor-nowhere.dll";
    row.expected =
        "ok ok ok ok ok ok ok fail skipped skipped skipped skipped skipped skipped skipped ok";
    row.exitStatus = 1;
    row.mentioned = "found in none of the folders the loader searches";
    add(row);
  }
  {
    Row row{"MachineWideVariableInThePath"};
    row.inSystem32 = true;
    row.expandable = true;
    // Unlike the variable in UserVariableInTheRegisteredPath, SystemRoot is also defined for
    // services, so the same kind of path passes here.
    row.registeredAs = L"%SystemRoot%\\system32\\<system name>";
    add(row);
  }
  {
    Row row{"Windows10CameraApi"};
    row.cameraApi = CameraApi::WithoutVirtualCameras;
    // Without the function there is nothing to ask about the camera type, so camera-type-supported
    // is skipped. The checks of the source do not depend on it and go on.
    row.expected = "ok fail skipped ok ok ok ok ok ok ok ok ok ok ok warn ok";
    row.exitStatus = 1;
    row.mentioned = "does not export MFCreateVirtualCamera, as on Windows 10";
    add(row);
  }
  {
    Row row{"Windows10"};
    row.windows10 = true;
    row.expected = "fail ok ok ok ok ok ok ok ok ok ok ok ok ok warn ok";
    row.exitStatus = 1;
    row.mentioned = "Windows 10.0 build 18362";
    add(row);
  }
  {
    Row row{"NoCameraApi"};
    row.cameraApi = CameraApi::Missing;
    // The same results as with the Windows 10 DLL: a missing file and a missing export both fail
    // camera-api and skip the check after it.
    row.expected = "ok fail skipped ok ok ok ok ok ok ok ok ok ok ok warn ok";
    row.exitStatus = 1;
    add(row);
  }
  {
    Row row{"PrivacySettingsDenyTheCamera"};
    row.statuses = {{L"MFIsVirtualCameraTypeSupported", kAccessDenied}};
    // The API is present and answers, so this is a failure of camera-type-supported and not a
    // skip.
    row.expected = "ok ok fail ok ok ok ok ok ok ok ok ok ok ok warn ok";
    row.exitStatus = 1;
    row.mentioned = "\"Let desktop apps access your camera\"";
    add(row);
  }
  {
    Row row{"SoftwareSourcesUnsupported"};
    // S_FALSE is a success code as HRESULTs go, but it means no here. A check that tested with
    // SUCCEEDED alone would pass it.
    row.statuses = {{L"MFIsVirtualCameraTypeSupported", S_FALSE}};
    row.expected = "ok ok fail ok ok ok ok ok ok ok ok ok ok ok warn ok";
    row.exitStatus = 1;
    add(row);
  }
  {
    Row row{"FrameServerDisabled"};
    row.frameServer = FrameServer::Disabled;
    row.expected = "ok ok ok fail ok ok ok ok ok ok ok ok ok ok warn ok";
    row.exitStatus = 1;
    row.mentioned = "sc config FrameServer start= demand";
    add(row);
  }
  {
    Row row{"FrameServerMissing"};
    row.frameServer = FrameServer::Missing;
    // With no service to ask for its account, source-access still has to give a result, and it is
    // expected to pass.
    row.expected = "ok ok ok fail ok ok ok ok ok ok ok ok ok ok warn ok";
    row.exitStatus = 1;
    row.mentioned = "there is no FrameServer service";
    add(row);
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Doctor, StaticChecks, testing::ValuesIn(Rows()), CaseName());

TEST(Doctor, NonAsciiPathSurvivesBothForms) {
  if (!PrepareDoctorSystem()) GTEST_SKIP() << "Wine only";
  Workspace workspace(L"doctor-case");
  // Holds an accented letter, Cyrillic, spaces and a surrogate pair. The pair is one character
  // outside the basic plane, so it breaks where the two UTF-16 units are converted separately.
  const std::wstring name = L"cam\x00E9ra \x043A\x0430\x043C \xD83D\xDCF7.dll";
  const std::wstring path = workspace.Make(File::Valid, name);
  ClassRegistration registration(ClassView::Machine, path, L"Both", false);
  for (const DoctorReport& report :
       {RunDoctorText({registration.Clsid()}), RunDoctorJson({registration.Clsid()})}) {
    // Fatal, because the lines below index the findings; 8 is the place of source-file in
    // kStaticIds.
    ASSERT_EQ(report.findings.size(), 16u) << report.output;
    EXPECT_EQ(report.findings[8].result, "ok");
    // The detail has to begin with the exact path; what follows it is left open.
    EXPECT_EQ(report.findings[8].detail.substr(0, path.size()), path);
    EXPECT_EQ(report.exitStatus, 0u);
  }
}

// The project's own media source, registered by its DllRegisterServer,
// passes every static check; unregistered again whatever the case found.
TEST(Doctor, TestPatternSourcePassesEveryCheck) {
  if (!PrepareDoctorSystem()) GTEST_SKIP() << "Wine only";
  const std::wstring dll = DriverFolder() + L"QuillmereTestPattern.dll";
  SystemState system(false, CameraApi::Present, FrameServer::OnDemand);
  const Regsvr32Registration registration(dll);
  // Stops here if the registration did not work, since the findings would then tell of that and
  // not of the source.
  ASSERT_TRUE(registration.Registered());

  // Fixed, unlike the ids of ClassRegistration, because the DLL registers its own class.
  const std::wstring clsid = L"{A1E71D4A-1741-4817-B4AE-D6C5F2E447A6}";
  const DoctorReport text = RunDoctorText({clsid});
  const DoctorReport json = RunDoctorJson({clsid});
  for (const DoctorReport* report : {&text, &json}) {
    SCOPED_TRACE(report == &text ? "text form" : "JSON form");
    EXPECT_EQ(report->malformed, "") << report->output;
    // kAllGood includes the signature's warn, so this DLL is expected to be unsigned like the
    // fixtures.
    EXPECT_EQ(report->findings, Expected(kAllGood)) << report->output;
    EXPECT_EQ(report->exitStatus, 0u);
  }
}

struct UsageRow {
  const char* name;
  std::vector<std::wstring> arguments;
};

// Rows print as their names in test listings.
void PrintTo(const UsageRow& row, std::ostream* out) {
  *out << row.name;
}

class Usage : public testing::TestWithParam<UsageRow> {};

// Needs no prepared system and is not skipped outside Wine: these command lines are refused before
// a check is made.
TEST_P(Usage, IsRefusedWithStatus2) {
  const DoctorReport report = RunDoctorText(GetParam().arguments);
  // 2 keeps a wrong command line apart from 1, the status for a failed check.
  EXPECT_EQ(report.exitStatus, 2u);
  // The usage text goes to the error stream even when --json is given, so a reader of the output
  // does not get text that is not JSON.
  EXPECT_EQ(report.output, "");
  EXPECT_EQ(report.errors,
            "usage: QuillmereDoctor <clsid> [--try <friendly name>] [--json]\r\n"
            "       QuillmereDoctor --try-feed [--json]\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Doctor, Usage,
    testing::Values(UsageRow{"NoArguments", {}}, UsageRow{"OnlyJson", {L"--json"}},
                    UsageRow{"TryWithoutName", {kClsid, L"--try"}},
                    UsageRow{"TwoSourceIds", {kClsid, kClsid}},
                    UsageRow{"UnknownOption", {kClsid, L"--fix"}},
                    UsageRow{"JsonTwice", {kClsid, L"--json", L"--json"}},
                    UsageRow{"TryTwice", {kClsid, L"--try", L"a", L"--try", L"b"}},
                    // The feed's CLSIDs are its own.
                    UsageRow{"TryFeedWithAClsid", {L"--try-feed", kClsid}},
                    UsageRow{"TryFeedWithTry", {L"--try-feed", L"--try", L"a"}},
                    UsageRow{"TryFeedTwice", {L"--try-feed", L"--try-feed"}}),
    CaseName());

}  // namespace
