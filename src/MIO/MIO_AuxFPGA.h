// The link to the back board's auxiliary FPGA over raw Ethernet on "eth0", and through it
// to the cards: one object per process. It owns the socket, the receive thread that sorts
// every incoming frame into its reply list, the signal thread, the lock that keeps one
// request on the wire at a time, the card frames of both protocol families, and the marker
// file that switches every write off.
#pragma once

#include <linux/if_packet.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Chassis.h"
#include "MIO_Pthread_Lock.h"

// The protocol family a card speaks.
enum en_card_sys_version : std::uint8_t {
  EN_CARD_VERSION_DEFAULT = 0,
  EN_CARD_VERSION_DF = 1,  // frames 55 AA, replies AA 55
  EN_CARD_VERSION_Q = 2,   // frames 55 BB, replies BB 55
  EN_CARD_VERSION_INVAILD = 3,
};

// Results of the link's operations (plain integers; the back-board manager passes on
// their low byte). A card's own error e is answered AUX_CARD_ACK + e.
enum : int {
  AUX_OK = 0,
  AUX_ERR_LENGTH = -1,
  AUX_ERR_TIMEOUT = -2,
  AUX_ERR_REPLY_LENGTH = -3,
  AUX_ERR_WAIT = -4,  // also: a refused model, a short send
  AUX_ERR_CHECKSUM = -5,
  AUX_ERR_SEND = -8,
  AUX_CARD_ACK = 0x100,
};

// Auxiliary-FPGA addresses with a meaning of their own.
inline constexpr std::uint32_t AUX_ADDR_CARD = 0x20000;
inline constexpr std::uint32_t AUX_ADDR_CARD_REPLY = 0x10000;
inline constexpr std::uint32_t AUX_ADDR_BROADCAST = 0xE0100;
inline constexpr std::uint32_t AUX_ADDR_CAPTURE = 0xD0000;
inline constexpr std::uint32_t AUX_ADDR_CARD_ERROR = 0x1FFF2;
inline constexpr std::uint32_t AUX_ADDR_CAPTURE_STATUS = 0xB1004;
inline constexpr std::uint32_t AUX_ADDR_CAPTURE_END = 0xB1009;
inline constexpr std::uint32_t AUX_ADDR_VERSION = 4080;
// The external genlock reference: stable flag, input flag, 32-bit period count.
inline constexpr std::uint32_t AUX_ADDR_GENLOCK = 0xFF8;

inline constexpr std::uint8_t CARD_SLOT_BROADCAST = 255;
inline constexpr std::uint8_t CARD_SLOT_ANY = 254;
inline constexpr std::uint16_t CARD_MODEL_NONE = 0x7501;
inline constexpr int AUX_FRAME_MAX = 1514;

// How long a request waits for its reply. The device's values; tests shorten them.
struct MIO_AuxTiming {
  unsigned reply_wait_ms = 3000;
  unsigned slot_function_wait_ms = 10000;  // card address 0x1000300
  unsigned input_timing_wait_ms = 7000;    // card addresses 0x1000100 to 0x1000103
};
extern MIO_AuxTiming g_aux_timing;

// The description of the last request, against which replies are matched.
struct SendInfo {
  std::uint32_t aux_addr;
  std::uint8_t aux_code;
  std::uint8_t reserve[3];
  std::uint32_t sub_addr;
  std::uint16_t modelId;
  std::uint8_t slotId;
  std::uint8_t sub_code;
};

class MIO_AuxFPGAClass {
 public:
  // What the link needs of the slot records, wired by the back-board manager: a slot's
  // family, recording the family a reply showed, and the slots of the card upgrade in
  // progress (for broadcast results). Without them every card counts as DF.
  using CardFamilyFn = en_card_sys_version (*)(std::uint8_t slot);
  using SetCardFamilyFn = void (*)(std::uint8_t slot, std::uint8_t protocol_version);
  using UpgradeSlotsFn = int (*)(std::uint8_t *slots, int max);

  int socket = -1;
  sockaddr_ll socket_addr{};
  std::uint32_t deviceInstance = 0;
  CardFamilyFn CardFamily = nullptr;
  SetCardFamilyFn SetCardFamily = nullptr;
  UpgradeSlotsFn UpgradeSlots = nullptr;

  // Card operations. `capacity` bounds what a reply may fill (defaults to `length`).
  int read(std::uint16_t model, std::uint8_t slot, std::uint32_t addr, int length,
           std::uint8_t *buffer, int capacity = -1);
  int write(std::uint16_t model, std::uint8_t slot, std::uint32_t addr, int length,
            const std::uint8_t *data);
  int writeWithoutResponse(std::uint16_t model, std::uint8_t slot, std::uint32_t addr, int length,
                           const std::uint8_t *data);
  // Any length, in pieces of at most 1024 bytes through write, 900 us apart; with flag 1
  // each DF piece goes to the address plus its offset.
  int write_long(std::uint16_t model, std::uint8_t slot, std::uint32_t addr, int length,
                 const std::uint8_t *buffer, std::uint8_t flag);
  // Back-board registers.
  int writeBackBoard(std::uint32_t addr, const std::uint8_t *data, std::uint16_t length);
  int writeBackBoardByte(std::uint32_t addr, std::uint8_t byte);
  int readBackBoard(std::uint32_t addr, std::uint8_t *buffer, std::uint16_t length);
  // Program-capture data, in groups of four 1024-byte blocks.
  int readPGMCaptureData(int length, std::uint8_t *buffer, std::uint32_t base, int rate);
  // True unless the write-disable marker file exists.
  bool getWriteEnable();
  // Removes (true) or creates (false) the marker file; the marker survives restarts.
  void setWriteEnable(bool enable);

  // Replies received and not yet taken by a request (back-board and card lists).
  std::size_t HeldReplies() const;
  // Card-error reports received for a slot since start.
  std::uint32_t SlotErrorCount(int slot) const;
  // Ends the threads and frees the object (a link over a test's socket only).
  void Dispose();

  struct Lists;

 private:
  friend MIO_AuxFPGAClass *MIO_GetAuxFPGAClassInstance();
  friend MIO_AuxFPGAClass *MIO_AuxFPGAClassCreateOnFd(int fd, const std::uint8_t mac[6]);
  friend void *AuxETHRecv(void *);
  friend void *aux_signal_process(void *);
  MIO_AuxFPGAClass() = default;
  ~MIO_AuxFPGAClass() = default;
  bool Start();
  void ReceiveLoop();
  void SignalLoop();
  void Dispatch(const std::uint8_t *frame, std::size_t len);
  void CardErrorReport(const std::uint8_t *data, std::size_t len);
  int SendAux(std::uint32_t addr, std::uint8_t code, const std::uint8_t *data, std::uint16_t len);
  int SendCard(std::uint16_t model, std::uint8_t slot, std::uint32_t addr, bool is_write,
               const std::uint8_t *data, int length);
  int WaitBase(std::uint8_t *buffer, std::uint16_t length);
  int WaitCapture(std::uint8_t *buffer, std::uint16_t length);
  int WaitCard(bool is_write, std::uint8_t *buffer, int length, int capacity);
  int WaitBroadcast(bool per_slot);
  en_card_sys_version FamilyOf(std::uint8_t slot, std::uint32_t addr) const;
  bool LocalMac(std::uint8_t mac[6]);

  bool raw_ = true;
  bool mac_known_ = false;
  std::uint8_t mac_[6] = {};
  SendInfo sendInfo{};
  MIO_pthread_mutex_t auxIOMutex{};
  Lists *lists_ = nullptr;
  std::atomic<bool> stopping_{false};
  pthread_t recv_thread_{}, signal_thread_{};
  std::atomic<std::uint32_t> slotCounter[SLOT_NUM] = {};
};

// The one link object, created on the first call. Its set-up opens the raw socket on
// "eth0": only ever inside the device or the sandbox.
MIO_AuxFPGAClass *MIO_GetAuxFPGAClassInstance();

// What the link's getWriteEnable answers, without the link: the chips behind the platform
// call follow the same switch and must not open the link to ask.
bool MIO_AuxWriteEnabled();
// A link over a descriptor other than the raw socket (one end of a socketpair, one
// datagram per frame), with the given MAC address as its own: for tests. The link owns
// the descriptor and closes it in Dispose.
MIO_AuxFPGAClass *MIO_AuxFPGAClassCreateOnFd(int fd, const std::uint8_t mac[6]);
// Makes MIO_GetAuxFPGAClassInstance answer this object (tests; null forgets it).
void MIO_SetAuxFPGAClassInstance(MIO_AuxFPGAClass *link);

// The interface requests of the set-up (the index and flags of "eth0") go through this
// call: ioctl, unless a test answers them itself. Null restores ioctl.
struct ifreq;
using MIO_AuxIfRequestFn = int (*)(int fd, unsigned long request, ifreq *ifr);
void MIO_SetAuxFPGAIfRequestForTests(MIO_AuxIfRequestFn fn);

// The slot's PHY bit.
std::uint32_t GetTargetCardPHYposition(std::uint16_t model, std::uint8_t slot);
