// Legacy register requests: the registers a read serves with the lengths asked for, the
// writes that are acknowledged and those that are not answered, the temporary EDID, and
// the serial-number and MAC writes against the command-runner seam and a temporary root.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BUSL_BoxManage.h"
#include "BUSL_DeviceManage.h"
#include "DAT_ProtocolQuor.h"
#include "MIO_Paths.h"
#include "MIO_SDFile.h"
#include "ProtocolFrames.h"
#include "TestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::ChecksumOk;
using testsupport::FakeCommandRunner;
using testsupport::FrameU16;
using testsupport::FrameU32;
using testsupport::ReadFile;
using testsupport::TempDir;

constexpr std::uint32_t kTmpEdid = 0x13015000;
const Bytes kSn = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
const Bytes kMac = {0x02, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
const std::uint8_t kModelLow = CTRL_CARD & 0xFF;  // 0x07 on C17, 0x02 on C15

// One request before it is framed. `code` decides which size counts: a write is as long as `data`
// and its `length` is ignored, while a read sends only `length`.
struct Legacy {
  std::uint8_t code = 0;  // 0 read, 1 write
  std::uint32_t reg = 0;
  std::uint16_t length = 0;  // asked for by a read; a write's data is `data`
  Bytes data;
  std::uint8_t dest = 0;
  std::uint8_t dev_type = 0;
};

// The braces below fill Legacy by position, so the order of its fields must stay in step with this
// function and with Write.
Legacy Read(std::uint32_t reg, std::uint16_t length, std::uint8_t dest = 0,
            std::uint8_t dev_type = 0) {
  return {0, reg, length, {}, dest, dev_type};
}
Legacy Write(std::uint32_t reg, Bytes data, std::uint8_t dest = 0, std::uint8_t dev_type = 0) {
  return {1, reg, 0, std::move(data), dest, dev_type};
}

// A legacy frame as a client sends it, with label 9, source address 3 and PacketType 0x00.
Bytes Frame(const Legacy &l) {
  const std::uint16_t data_length =
      l.code == 1 ? static_cast<std::uint16_t>(l.data.size()) : l.length;
  // 18 bytes of header, the data of a write, then two trailing bytes left at zero. A read of 600
  // bytes is therefore still a 20-byte frame; only its length field says 600.
  Bytes f(18 + (l.code == 1 ? l.data.size() : 0) + 2, 0);
  f[0] = 0x55;
  f[1] = 0xAA;
  f[3] = 9;
  f[4] = 3;
  f[5] = l.dest;
  f[6] = l.dev_type;
  f[10] = l.code;
  // The register goes out low byte first: 0x13015000 becomes 00 50 01 13 at offsets 12 to 15.
  for (int i = 0; i < 4; ++i) f[12 + i] = static_cast<std::uint8_t>(l.reg >> (8 * i));
  // Also low byte first: a length of 600 is 0x0258, sent as 58 02.
  f[16] = static_cast<std::uint8_t>(data_length);
  f[17] = static_cast<std::uint8_t>(data_length >> 8);
  std::copy(l.data.begin(), l.data.end(), f.begin() + 18);
  return f;
}

// Drives the request handlers without a socket. Commands land in the fake runner, files under a
// temporary root, and the device record is filled with kSn and kMac, so a test can compare memory,
// files and commands after each request.
class LegacyRegisters : public ::testing::Test {
 protected:
  void SetUp() override {
    MIO_SetPathRoot(dir_.path());
    root_ = BUSL_CreateBoxManageStruct();
    root_->DeviceManage = BUSL_CreateDeviceManageStruct();
    // Borrowed from root_, which keeps ownership; it must not be used after root_ is disposed in
    // TearDown.
    device_ = root_->DeviceManage.get();
    MIO_pthread_lock_init(EN_LOCK_RW, &device_->rwlock, nullptr, device_->rwlock_name);
    std::memcpy(device_->Device_SN, kSn.data(), 8);
    std::memcpy(device_->ETH_Mac, kMac.data(), 6);
    // Serve hands the handlers no device, so the box is published through this global, once its
    // lock and identity are in place.
    gpBoxManage = root_;
  }
  void TearDown() override {
    // The hook is global, so it is cleared here too, for a test that ends before clearing it
    // itself.
    MIO_SetFileFaultHook(nullptr);
    // Cleared before Dispose, so that the global does not point at a disposed box.
    gpBoxManage = nullptr;
    root_->Dispose();
    MIO_SetPathRoot("");
  }

  // Runs the request as the processor does; the reply, empty for none. The work buffer
  // holds stale bytes, as after an earlier frame.
  Bytes Serve(const Legacy &l) {
    const Bytes frame = Frame(l);
    std::memset(work_.get(), 0xCC, TCP_WORK_BUFFER_SIZE);
    std::memcpy(work_.get(), frame.data(), frame.size());
    DAT_ProtocolQuor r;
    // An EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
    EXPECT_TRUE(Handle3thHead(work_.get(), frame.size(), &r.Head3th));
    // The reply is built over the request in this same buffer. Any byte a handler forgets to write
    // shows up as 0xCC or as a piece of the request.
    r.Buf = work_.get();
    if (l.code == 1)
      WriteReqCommandAnalysis(&r);
    else
      ReadReqCommandAnalysis(&r);
    // An AckLen of zero gives an empty vector, which is how a test sees that a write was not
    // answered.
    return Bytes(work_.get(), work_.get() + r.AckLen);
  }
  // The data of a reply that must be there and well formed.
  Bytes Data(const Bytes &reply, std::uint8_t ack, const std::string &what) {
    EXPECT_GE(reply.size(), 20u) << what;
    // The EXPECT above does not stop the function, so a short reply leaves here before its header
    // is indexed.
    if (reply.size() < 20) return {};
    EXPECT_EQ(reply[0], 0xAA) << what;
    EXPECT_EQ(reply[1], 0x55) << what;
    EXPECT_EQ(reply[2], ack) << what;
    EXPECT_EQ(reply[3], 9) << what;
    EXPECT_EQ(reply[5], 3) << what << ": the request's source is the reply's destination";
    // The length field counts the data alone; 18 header bytes and 2 checksum bytes make up the
    // other 20. A reply with 600 bytes of data is 620 long.
    EXPECT_EQ(reply.size(), FrameU16(&reply[16]) + 20u) << what;
    EXPECT_TRUE(ChecksumOk(reply.data(), reply.size())) << what;
    return Bytes(reply.begin() + 18, reply.end() - 2);
  }
  // The record of register 0 as the device's tables give it.
  static Bytes BasicRecord() {
    // Offsets in this record match register numbers for the model id (2) and the serial number
    // (22, which is 0x16). Everything not set below stays zero.
    Bytes r(512, 0);
    const Bytes head = {0x09, 0x36, kModelLow, 0x75, 0x03, 0x02, 0xA8, 0x00, 0xF0, 0x00};
    std::copy(head.begin(), head.end(), r.begin());
    std::copy(kSn.begin(), kSn.end(), r.begin() + 22);
    r[30] = 0x66;
    r[31] = 0x55;
    // The address starts at 62. Offset 61 stays zero in the record, although register 0x3D, the
    // same number, answers with 0xA8 before the address.
    std::copy(kMac.begin(), kMac.end(), r.begin() + 62);
    return r;
  }
  static Bytes Padded(Bytes b, std::size_t length) {
    b.resize(length, 0);
    return b;
  }

  // These members are built before SetUp and destroyed after TearDown, so the directory and the
  // runner outlast the device.
  TempDir dir_;
  FakeCommandRunner runner_;
  BUSL_BoxManage *root_ = nullptr;
  BUSL_DeviceManage *device_ = nullptr;
  std::unique_ptr<std::uint8_t[]> work_{new std::uint8_t[TCP_WORK_BUFFER_SIZE]};
};

TEST_F(LegacyRegisters, ReadsServeTheLengthAskedFor) {
  const Bytes record = BasicRecord();
  Bytes mac_register = {0xA8};
  mac_register.insert(mac_register.end(), kMac.begin(), kMac.end());
  struct Case {
    const char *what;
    Legacy request;
    Bytes data;
  };
  // Two kinds of over-long read differ. Register 0 asked for 600 bytes gives its 512 and then
  // zeros, but the constant asked for 513 gives zeros throughout, without even the 3 that an
  // 8-byte read shows at offset 4. Unserved registers and DevType 4 also answer ACK_OK with zeros,
  // so the acknowledgement alone does not prove that a register exists.
  const Case cases[] = {
      {"basic record, 4 bytes", Read(0, 4), {0x09, 0x36, kModelLow, 0x75}},
      {"basic record whole", Read(0, 512), record},
      {"basic record and zeros after it", Read(0, 600), Padded(record, 600)},
      {"basic record, nothing asked", Read(0, 0), {}},
      {"model id", Read(2, 2), {kModelLow, 0x75}},
      {"model id and zeros", Read(2, 5), {kModelLow, 0x75, 0, 0, 0}},
      {"serial number", Read(0x16, 8), kSn},
      {"MAC register", Read(0x3D, 7), mac_register},
      {"MAC register, 3 bytes", Read(0x3D, 3), {0xA8, kMac[0], kMac[1]}},
      {"constant", Read(0x18000000, 8), {0, 0, 0, 0, 3, 0, 0, 0}},
      {"constant, too long", Read(0x18000000, 513), Bytes(513, 0)},
      {"temporary EDID, too long", Read(kTmpEdid, 513), Bytes(513, 0)},
      {"a write-only register", Read(0x01000000, 4), Bytes(4, 0)},
      {"a register not served", Read(0x55, 3), Bytes(3, 0)},
      {"DevType 4", Read(0, 4, 0, 4), Bytes(4, 0)},
      {"address 255 is this device", Read(0x16, 8, 255), kSn},
  };
  for (const Case &c : cases) EXPECT_EQ(Data(Serve(c.request), ACK_OK, c.what), c.data) << c.what;

  // A read for another board is answered with an error and no data, although four bytes were asked
  // for. A write for another board gets no answer at all, as the next test shows.
  const Bytes other = Serve(Read(0, 4, 5));
  EXPECT_EQ(Data(other, ACK_PROTOCOL_VERIFY_ERROR, "another board"), Bytes{});
  const Bytes reply = Serve(Read(0x16, 8));
  EXPECT_EQ(FrameU32(&reply[12]), 0x16u) << "the register travels back";
  EXPECT_EQ(reply[4], 0) << "the request's destination is the reply's source";
}

TEST_F(LegacyRegisters, WritesThatStoreNothingAndWritesToAnotherBoard) {
  struct Case {
    const char *what;
    Legacy request;
    std::uint8_t ack;
  };
  // For register 0 the size decides: 256 bytes is a serial-number write, 255 is acknowledged and
  // dropped, 512 is refused. For register 0x3D, 7 bytes set the address, 6 are acknowledged and
  // dropped, 600 are refused.
  const Case cases[] = {
      {"the one-byte register", Write(0x01000000, Bytes(1, 1)), ACK_OK},
      {"model id", Write(2, Bytes(2, 1)), ACK_OK},
      {"serial number register", Write(0x16, Bytes(8, 1)), ACK_OK},
      {"basic record of 255 bytes", Write(0, Bytes(255, 1)), ACK_OK},
      {"basic record of 512 bytes", Write(0, Bytes(512, 1)), ACK_PROTOCOL_NOTVALIDCMD},
      {"MAC register of 6 bytes", Write(0x3D, Bytes(6, 1)), ACK_OK},
      {"MAC register of 600 bytes", Write(0x3D, Bytes(600, 1)), ACK_PROTOCOL_NOTVALIDCMD},
      {"serial number with DevType 4", Write(0, Bytes(256, 1), 0, 4), ACK_OK},
  };
  for (const Case &c : cases) EXPECT_EQ(Data(Serve(c.request), c.ack, c.what), Bytes{}) << c.what;
  EXPECT_TRUE(Serve(Write(0, Bytes(256, 1), 7)).empty()) << "another board's write: no reply";
  // ACK_OK says nothing about storage, so the three places a value could reach are checked:
  // commands, the identity file and the device record.
  EXPECT_TRUE(runner_.commands.empty());
  EXPECT_EQ(ReadFile(MIO_Paths().device_sn), "<missing>");
  EXPECT_EQ(Bytes(device_->Device_SN, device_->Device_SN + 8), kSn);
}

TEST_F(LegacyRegisters, TemporaryEdidRoundTrip) {
  Bytes edid(300);
  // Neighbouring bytes differ by 7, so a shifted or truncated copy cannot compare equal. The
  // values wrap at 256: index 37 gives 260, stored as 4.
  for (std::size_t i = 0; i < edid.size(); ++i) edid[i] = static_cast<std::uint8_t>(i * 7 + 1);
  EXPECT_EQ(Data(Serve(Write(kTmpEdid, edid)), ACK_OK, "written"), Bytes{});
  EXPECT_EQ(Data(Serve(Read(kTmpEdid, 300)), ACK_OK, "read back"), edid);
  // One byte over 512 is still acknowledged but must leave the stored EDID alone; the read after
  // it proves that.
  EXPECT_EQ(Data(Serve(Write(kTmpEdid, Bytes(513, 0xEE))), ACK_OK, "too long"), Bytes{});
  EXPECT_EQ(Data(Serve(Read(kTmpEdid, 300)), ACK_OK, "still the first"), edid);
}

// Record of a serial-number write: the number at offset 22 of 256 bytes.
Bytes SnWrite(const Bytes &sn) {
  // The filler differs from the digits, so a number taken from the wrong offset would show.
  Bytes record(256, 0x5A);
  std::copy(sn.begin(), sn.end(), record.begin() + 22);
  return record;
}

TEST_F(LegacyRegisters, SerialNumberWrite) {
  // The leading 0x00 checks that the text keeps its zeros: 8 bytes always become 16 digits.
  const Bytes sn = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  EXPECT_EQ(Data(Serve(Write(0, SnWrite(sn))), ACK_OK, "stored"), Bytes{});
  const std::vector<std::string> expected = {"sysconfig set device_sn 0011223344556677",
                                             "/usr/quor/bin/fw_setenv device_sn 0011223344556677",
                                             "sync", "sync"};
  EXPECT_EQ(runner_.commands, expected);
  // Stops the test here if the count is wrong, since the next check indexes the second entry.
  ASSERT_EQ(runner_.argvs.size(), 4u);
  EXPECT_EQ(runner_.argvs[1],
            (std::vector<std::string>{"/usr/quor/bin/fw_setenv", "device_sn", "0011223344556677"}))
      << "the client's digits never go through a shell";
  EXPECT_EQ(ReadFile(MIO_Paths().device_sn), "0011223344556677");
  EXPECT_EQ(ReadFile(MIO_Paths().device_sn_bak), "0011223344556677");
  EXPECT_EQ(Bytes(device_->Device_SN, device_->Device_SN + 8), sn);
  EXPECT_EQ(Data(Serve(Read(0x16, 8)), ACK_OK, "read back"), sn);
}

TEST_F(LegacyRegisters, MacWrite) {
  // The first byte is not part of the address: seven bytes are sent, six are stored. 0x0d and 0x0f
  // check that small values are printed with two digits.
  const Bytes mac = {0xA8, 0xaa, 0xbb, 0xcc, 0x0d, 0xee, 0x0f};
  EXPECT_EQ(Data(Serve(Write(0x3D, mac)), ACK_OK, "stored"), Bytes{});
  const std::vector<std::string> expected = {"/usr/quor/bin/fw_setenv ethaddr aa:bb:cc:0d:ee:0f",
                                             "ifconfig eth1 hw ether aa:bb:cc:0d:ee:0f", "sync",
                                             "sync"};
  EXPECT_EQ(runner_.commands, expected);
  ASSERT_EQ(runner_.argvs.size(), 4u);
  EXPECT_EQ(runner_.argvs[1],
            (std::vector<std::string>{"ifconfig", "eth1", "hw", "ether", "aa:bb:cc:0d:ee:0f"}));
  EXPECT_EQ(ReadFile(MIO_Paths().device_mac), "aa:bb:cc:0d:ee:0f");
  EXPECT_EQ(ReadFile(MIO_Paths().device_mac_bak), "aa:bb:cc:0d:ee:0f");
  EXPECT_EQ(Bytes(device_->ETH_Mac, device_->ETH_Mac + 6), Bytes(mac.begin() + 1, mac.end()));
}

// Returning true makes that file step fail. The exact path match leaves the backup copy unharmed,
// so the test can see that it is still written.
bool FailSnFile(MIO_FileStage stage, const char *path) {
  return stage == MIO_FileStage::Rename && std::string(path) == MIO_Paths().device_sn;
}
// The mirror case: the main MAC file succeeds and only its copy fails.
bool FailMacCopy(MIO_FileStage stage, const char *path) {
  return stage == MIO_FileStage::Write && std::string(path) == MIO_Paths().device_mac_bak;
}

// A step that did not take the value makes the answer 20; every other step still runs.
TEST_F(LegacyRegisters, AnIdentityStepThatFailsIsAnswered20) {
  struct Case {
    const char *what;
    bool mac;
    const char *failing_command;  // or none
    MIO_FileFaultHook failing_file;
  };
  const Case cases[] = {
      {"configuration tool", false, "sysconfig set", nullptr},
      {"boot environment, serial number", false, "/usr/quor/bin/fw_setenv", nullptr},
      {"boot environment, MAC", true, "/usr/quor/bin/fw_setenv", nullptr},
      {"interface", true, "ifconfig", nullptr},
      {"identity file", false, nullptr, FailSnFile},
      {"identity file's copy", true, nullptr, FailMacCopy},
  };
  const Bytes sn = {1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes mac = {0xA8, 1, 2, 3, 4, 5, 6};
  for (const Case &c : cases) {
    // A fresh runner for each case, so the command count starts at zero and a scripted failure
    // does not reach the next case.
    FakeCommandRunner runner;
    if (c.failing_command != nullptr) runner.On(c.failing_command, {256, ""});
    MIO_SetFileFaultHook(c.failing_file);
    // Cleared so that a value stored by the previous case cannot pass for this one's; the
    // directory removal below does the same for files.
    std::memset(device_->Device_SN, 0, 8);
    std::memset(device_->ETH_Mac, 0, 6);
    MIO_DeleteDirectory((dir_.path() + "/usr").c_str());
    const Bytes reply = c.mac ? Serve(Write(0x3D, mac)) : Serve(Write(0, SnWrite(sn)));
    // Removed before the checks, so the fault covers the request alone.
    MIO_SetFileFaultHook(nullptr);
    EXPECT_EQ(Data(reply, ACK_MANAGE_MIO_ERROR, c.what), Bytes{}) << c.what;
    // Four is the count of a fully successful write, so a failure did not cut the sequence short.
    EXPECT_EQ(runner.commands.size(), 4u) << c.what;
    if (c.mac) {
      EXPECT_EQ(Bytes(device_->ETH_Mac, device_->ETH_Mac + 6), Bytes(mac.begin() + 1, mac.end()))
          << c.what;
      // The file checked is the one no case breaks: the main file for a MAC, the copy for a serial
      // number.
      EXPECT_EQ(ReadFile(MIO_Paths().device_mac), "01:02:03:04:05:06") << c.what;
    } else {
      EXPECT_EQ(Bytes(device_->Device_SN, device_->Device_SN + 8), sn) << c.what;
      EXPECT_EQ(ReadFile(MIO_Paths().device_sn_bak), "0102030405060708") << c.what;
    }
  }
}

}  // namespace
