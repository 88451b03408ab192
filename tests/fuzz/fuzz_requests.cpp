// Fuzz target: one application request, as the receive thread hands it to the request
// processor, through the front panel's gates and the command registry to the handlers of
// the device group (0x11), the interface group (0x12), the screen group (0x13) and the log
// group (0xFD). The device is built in a temporary working tree against the in-process
// chassis, with one input and one output card online and their interfaces made, the screen
// lists with one bare normal screen, and the layer record pool; state carries over from
// one request to the next.
// An input is the group, the command, the access code, the four argument bytes as the
// frame carries them, then the payload.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BUSL_AuxiliaryFuncManage.h"
#include "BUSL_BackBoardManage.h"
#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "BUSL_FileManage.h"
#include "BUSL_InterfaceManage.h"
#include "BUSL_ScreenListManage.h"
#include "CardSlots.h"
#include "DAT_ProtocolLog.h"
#include "DAT_ProtocolQuor.h"
#include "FixtureScreen.h"
#include "FuzzHost.h"
#include "InProcessChassis.h"
#include "MIO_AuxFPGA.h"
#include "MIO_Net.h"
#include "MIO_Paths.h"
#include "ProtocolFrames.h"
#include "TestSupport.h"
#include "busl_ddr_manage.h"

namespace {

constexpr std::size_t kHeadBytes = 7;
constexpr std::size_t kArgOffset = PROTOCOL_HEAD_SIZE + 13;  // the first argument byte
constexpr std::size_t kPayloadMax = TCP_FRAME_MAX - PROTOCOL_HEAD_SIZE - PROTOCOL_APP_HEAD_SIZE - 2;
// No connection has this descriptor: every reply is built in full, then not sent.
constexpr int kNoConnection = 0x7FFFFFFF;
// What the receive thread's buffer holds beyond the frame: whatever was there before.
constexpr std::uint8_t kStale = 0xA5;

struct Card {
  std::uint8_t slot;
  std::uint16_t model;
};
constexpr Card kCards[] = {{INPUT_SLOT_FIRST, 0x7706}, {OUTPUT_SLOT_FIRST, 0x7746}};

// The host's own interfaces are never asked for their addresses.
bool NoInterface(const char *, std::uint8_t *) { return false; }

// Logging as the device sets it up, every category to one small file of the tree, so that
// the dispatch logs its requests and answers and a level write finds its category.
constexpr const char *kZlogConf = R"([global]
strict init = true
[levels]
DUMP = 70, LOG_INFO
[rules]
midware_debug.DEBUG      "./log/quelmar.log", 1MB * 1
midware_info.INFO        "./log/quelmar.log", 1MB * 1
midware_notice.NOTICE    "./log/quelmar.log", 1MB * 1
midware_warn.WARN        "./log/quelmar.log", 1MB * 1
midware_error.ERROR      "./log/quelmar.log", 1MB * 1
midware_fatal.FATAL      "./log/quelmar.log", 1MB * 1
)";

// Short waits: a request for a slot without a card is never answered.
void ShortenWaits() {
  g_backboard_timing.state_retry_ms = 1;
  g_backboard_timing.reply_wait_ms = 1;
  g_backboard_timing.power_cycle_pause_ms = 1;
  g_aux_timing.reply_wait_ms = 20;
  g_aux_timing.slot_function_wait_ms = 20;
  g_aux_timing.input_timing_wait_ms = 20;
  // The network change applies at once, so its one applier thread is soon done.
  g_network_timing.apply_delay_ms = 1;
  g_network_timing.dhcp_stop_gap_us = 0;
}

// The chassis keeps every card request it sees: the device and its chassis start afresh
// after this many inputs, so that their record stays bounded.
constexpr unsigned kInputsPerDevice = 20000;

// The card link and a screen of the list, used by the device's threads: never destroyed
// while the device runs.
testsupport::InProcessChassis *g_chassis = nullptr;
testsupport::FixtureScreen *g_screen = nullptr;
MIO_TCPServer *g_server = nullptr;

// The device manager on a fresh chassis with the cards online, as identification leaves
// them; the one before goes first, since its back board holds the old card link.
void StartDevice() {
  BUSL_BoxManage &root = *gpBoxManage;
  root.DeviceManage.reset();
  delete g_chassis;
  g_chassis = new testsupport::InProcessChassis([](vchassis::Scenario &s) {
    s.cards.clear();
    for (const Card &card : kCards)
      testsupport::AddCard(s, card.slot, card.model, vchassis::Family::kDF);
  });
  root.DeviceManage = BUSL_CreateDeviceManageStruct();
  root.DeviceManage->Init("./data/Device/");
  for (const Card &card : kCards)
    testsupport::MarkCardOnline(*root.DeviceManage, card.slot, card.model, false);
}

// The root object with the managers that serve the two groups, in the manner of the
// program's start-up but without its servers and polling threads.
void BuildDevice() {
  DAT_LOG_Init();
  BUSL_BoxManage *root = BUSL_CreateBoxManageStruct();
  MIO_pthread_lock_init(EN_LOCK_RW, &root->rwlock_aux_tcp, nullptr, ROOT_LOCK_NAME);
  root->pDataList = ZListClassCreateSimple();
  gpBoxManage = root;

  root->AuxiliaryManage = BUSL_CreateAuxiliaryFuncManageStruct();
  root->AuxiliaryManage->Init();
  root->AuxiliaryManage->Load();  // powered on
  StartDevice();
  root->FileManage = BUSL_CreatefileManageStruct();
  root->FileManage->Init("./data/file/");
  root->InterfaceManage = BUSL_CreateInterfaceManageStruct();
  root->InterfaceManage->Init("./data/Interfaces/");
  for (const Card &card : kCards) root->DeviceManage->CreateSlotInterfaces(card.slot, 0);

  root->ddr_manage.reset(busl_creat_ddrmanage_struct());
  root->ddr_manage->Init();
  // The lists' Init registers the screen group.
  root->ScreenListManage = BUSL_CreateScreenListManageStruct();
  BUSL_ScreenListManage &list = *root->ScreenListManage;
  list.Init();
  g_screen = new testsupport::FixtureScreen(OUTPUT_SLOT_FIRST, 0);
  list.p_Normal_ScreenHead->AppendNode(ZNodeClassCreateSimple(g_screen->screen, nullptr));
}

// The front panel's server, which takes requests without client records; it never
// listens.
MIO_TCPServer *PanelServer() {
  MIO_TCPServer *server = MIO_TCPServerCreate();
  MIO_pthread_lock_init(EN_LOCK_MUTEX, &server->mutex, nullptr, "MIO_TCPServer");
  server->port = PORT_PANEL;
  return server;
}

std::string Anchored(const std::string &path, const std::string &start) {
  return !path.empty() && path[0] == '/' ? path : start + "/" + path;
}

// libFuzzer names its corpus and artifacts relative to where it started, and the device
// works in a tree of its own: the names become absolute before the process moves there.
void AnchorArguments(int *argc, char ***argv, const std::string &start) {
  static std::vector<std::string> args;
  static std::vector<char *> pointers;
  bool artifact_prefix = false;
  for (int i = 0; i < *argc; ++i) {
    std::string arg = (*argv)[i];
    if (i > 0 && !arg.empty() && arg[0] != '-') arg = Anchored(arg, start);
    for (const std::string flag : {"-artifact_prefix=", "-exact_artifact_path=", "-dict="}) {
      if (arg.rfind(flag, 0) != 0) continue;
      arg = flag + Anchored(arg.substr(flag.size()), start);
      artifact_prefix |= flag == "-artifact_prefix=";
    }
    args.push_back(arg);
  }
  if (!artifact_prefix) args.push_back("-artifact_prefix=" + start + "/");
  for (std::string &arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  *argc = static_cast<int>(args.size());
  *argv = pointers.data();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  AnchorArguments(argc, argv, std::filesystem::current_path().string());
  MIO_SetAuxFPGAClassInstance(testsupport::QuietLink());  // never the raw socket
  static fuzzhost::NoCommands runner;
  MIO_SetCommandRunner(&runner);
  // The working tree and every fixed path lie below a directory removed at exit. The
  // process stays in it to the end: a device thread writing after that finds no tree
  // rather than the starting directory.
  static testsupport::TempDir dir;
  std::filesystem::current_path(dir.path());
  testsupport::InstallNodeFiles(dir.path());
  std::filesystem::create_directories(dir.path() + "/data/Log");
  testsupport::WriteFile(dir / "zlog.conf", kZlogConf);
  MIO_SetPathRoot(dir.path() + "/root");
  MIO_SetHwAddrReaderForTests(NoInterface);
  ShortenWaits();
  BuildDevice();
  g_server = PanelServer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static std::unique_ptr<std::uint8_t[]> work(new std::uint8_t[TCP_WORK_BUFFER_SIZE]);
  static unsigned inputs = 0;
  if (size < kHeadBytes) return 0;
  if (++inputs % kInputsPerDevice == 0) StartDevice();
  const std::uint8_t access = data[2];
  const bool write = access == JSON_WRITE || access == JSON_WRITE_DATA;
  const std::string payload(reinterpret_cast<const char *>(data + kHeadBytes),
                            std::min(size - kHeadBytes, kPayloadMax));
  std::vector<std::uint8_t> frame =
      testsupport::AppFrame(write ? 1 : 0, access, data[0], data[1], payload);
  std::memcpy(frame.data() + kArgOffset, data + 3, 4);
  DAT_SetFrameChecksum(frame.data(), frame.size());
  std::memset(work.get(), kStale, TCP_WORK_BUFFER_SIZE);
  std::memcpy(work.get(), frame.data(), frame.size());
  DAT_ProtocolQuorProcess(g_server, kNoConnection, work.get(), static_cast<int>(frame.size()));
  return 0;
}
