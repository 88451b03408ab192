// Input signals and output lock states: the JSON form the control commands and the
// scenario share, and the register bytes they become.
#include "Signals.h"

#include <iterator>
#include <string_view>

#include "Json.h"
#include "Wire.h"

namespace vchassis {

// Carries an input signal between its JSON form and a card's register bytes. ReadSignal checks a
// JSON object and fills an InputSignal, SignalCommand writes one out as a command line, and
// InputSignal::Apply lays it over the RES and SOURCE_INFO contents. An unset optional means "leave
// as it is" throughout, which is different from a set zero. Apply and SignalCommand share
// LayHdrFrame, so a frame combined with separate fields gives the same bytes either way.
std::optional<size_t> SignalRegisterSize(uint32_t addr) {
  // Each address stands for one connector's whole register, not for a byte within it: 0x1000203 is
  // connector 3's 40-byte record, and 0x1000008 belongs to neither range.
  if (addr >= kInputRes && addr < kInputRes + kSignalConnectors) return kResSize;
  if (addr >= kInputSourceInfo && addr < kInputSourceInfo + kSignalConnectors)
    return kSourceInfoSize;
  return std::nullopt;
}

uint8_t QLockCode(uint8_t state) {
  switch (state) {
    case kLockNone:
      return 1;
    case kLockLocked:
      return 2;
    default:
      return state;  // failed (3) is 3 on both sides
  }
}

namespace {

// The InfoFrame a signal shows: its frame, zero-padded, with its EOTF byte and MaxCLL laid
// over it (either may come without a frame).
void LayHdrFrame(const InputSignal &s, uint8_t *frame) {
  if (s.hdr) {
    // A short frame also clears the rest: 5 bytes given set bytes 5 to 31 to zero. Without a
    // frame, the bytes not named below keep their content.
    for (size_t i = 0; i < kHdrInfoSize; ++i) frame[i] = i < s.hdr->size() ? (*s.hdr)[i] : 0;
  }
  // The single fields come after the frame so that they win over its bytes.
  if (s.eotf) frame[4] = *s.eotf;
  if (s.maxCll) SetLe16(frame + 26, *s.maxCll);
}

}  // namespace

void InputSignal::Apply(std::vector<uint8_t> &res, std::vector<uint8_t> &source) const {
  // Sizing comes first because the writes below use fixed offsets; a fresh, empty register becomes
  // all zeros and existing bytes stay.
  res.resize(kResSize, 0);
  source.resize(kSourceInfoSize, 0);
  if (width) SetLe16(res.data(), *width);
  if (height) SetLe16(res.data() + 2, *height);
  if (refresh) SetLe16(res.data() + 4, *refresh);
  // The position in this array is the byte offset in the source record, 0 to 5, so the order must
  // not change. Colorimetry follows at 6-7 and the InfoFrame at 8.
  const std::optional<uint8_t> bytes[] = {hdcp, colorSpace, capacity, colorDepth, interlace, range};
  for (size_t i = 0; i < std::size(bytes); ++i)
    if (bytes[i]) source[i] = *bytes[i];
  if (colorimetry) SetLe16(source.data() + 6, *colorimetry);
  LayHdrFrame(*this, source.data() + kHdrInfoAt);
}

namespace {

// The members a signal takes, in the record's order.
struct ByteField {
  const char *key;
  std::optional<uint8_t> InputSignal::*field;
};
// SignalCommand writes from this table and ReadSignal both accepts and reads names by it. Apply
// has its own list, so a new byte field must be added there too.
constexpr ByteField kByteFields[] = {
    {"hdcp", &InputSignal::hdcp},           {"colorSpace", &InputSignal::colorSpace},
    {"capacity", &InputSignal::capacity},   {"colorDepth", &InputSignal::colorDepth},
    {"interlace", &InputSignal::interlace}, {"range", &InputSignal::range}};

class Fields {
 public:
  explicit Fields(const cJSON *obj) : obj_(obj) {}
  const std::string &error() const { return error_; }
  // Keeps the first error only, so callers can go on checking and still report the earliest
  // problem.
  void Fail(const std::string &e) {
    if (error_.empty()) error_ = e;
  }
  // Reads an integer from 0 to hi, from `from` if given, else from the main object. An absent
  // member leaves *out unset. hi must fit T, as the cast does not check.
  template <typename T>
  void Int(const char *key, int64_t hi, std::optional<T> *out, const cJSON *from = nullptr) {
    bool bad = false;
    auto v = JsonInt(from ? from : obj_, key, &bad);
    if (bad || (v && (*v < 0 || *v > hi))) return Fail(std::string(key) + " out of range");
    if (v) *out = static_cast<T>(*v);
  }

 private:
  const cJSON *obj_;
  std::string error_;
};

}  // namespace

std::string SignalCommand(int slot, const InputSignal &s) {
  JsonPtr cmd(cJSON_CreateObject());
  cJSON *o = cmd.get();
  cJSON_AddStringToObject(o, "cmd", "signal");
  cJSON_AddNumberToObject(o, "slot", slot);
  cJSON_AddNumberToObject(o, "connector", s.connector);
  // Tests whether the field is set, not its value, so a width of 0 is still sent and clears the
  // card's width.
  auto add = [o](const char *key, const auto &v) {
    if (v) cJSON_AddNumberToObject(o, key, *v);
  };
  add("width", s.width);
  add("height", s.height);
  add("refresh", s.refresh);
  for (const ByteField &b : kByteFields) add(b.key, s.*b.field);
  add("colorimetry", s.colorimetry);
  if (s.hdr && (s.eotf || s.maxCll)) {
    // The command takes the frame or the two fields, not both: it carries them laid over.
    std::vector<uint8_t> frame(kHdrInfoSize, 0);
    LayHdrFrame(s, frame.data());
    cJSON_AddStringToObject(o, "hdr", ToHex(frame).c_str());
  } else if (s.hdr) {
    cJSON_AddStringToObject(o, "hdr", ToHex(*s.hdr).c_str());
  } else if (s.eotf || s.maxCll) {
    // Sent as an object, so that only these bytes change; a hex frame would replace all 32.
    cJSON *hdr = cJSON_AddObjectToObject(o, "hdr");
    if (s.eotf) cJSON_AddNumberToObject(hdr, "eotf", *s.eotf);
    if (s.maxCll) cJSON_AddNumberToObject(hdr, "maxCll", *s.maxCll);
  }
  return JsonToLine(o);
}

// Checking runs on after a failure, but *out is written only when no error was found.
std::string ReadSignal(const cJSON *obj, const std::vector<const char *> &also, InputSignal *out) {
  if (!cJSON_IsObject(obj)) return "a signal is an object";
  Fields f(obj);
  const cJSON *e = nullptr;
  cJSON_ArrayForEach(e, obj) {
    const std::string_view key = e->string;
    bool known = key == "connector" || key == "width" || key == "height" || key == "refresh" ||
                 key == "off" || key == "colorimetry" || key == "hdr";
    for (const ByteField &b : kByteFields) known = known || key == b.key;
    for (const char *k : also) known = known || key == k;
    if (!known) f.Fail("unknown member " + std::string(key));
  }
  std::optional<int> connector;
  f.Int("connector", kSignalConnectors - 1, &connector);
  if (f.error().empty() && !connector) f.Fail("connector missing");
  InputSignal s;
  s.connector = connector.value_or(0);
  f.Int("width", 0xFFFF, &s.width);
  f.Int("height", 0xFFFF, &s.height);
  f.Int("refresh", 0xFFFF, &s.refresh);
  bool bad = false;
  if (JsonBool(obj, "off", &bad).value_or(false)) {
    // Presence counts here, not value: even a width of 0 beside "off" is refused.
    if (s.width || s.height || s.refresh) f.Fail("off excludes width, height and refresh");
    // Explicit zeros, because unset fields would leave the old picture size on the card.
    s.width = s.height = s.refresh = 0;
  }
  if (bad) f.Fail("off must be a boolean");
  for (const ByteField &b : kByteFields) f.Int(b.key, 0xFF, &(s.*b.field));
  f.Int("colorimetry", 0xFFFF, &s.colorimetry);
  if (const cJSON *hdr = cJSON_GetObjectItemCaseSensitive(obj, "hdr")) {
    std::vector<uint8_t> frame;
    if (cJSON_IsString(hdr)) {
      if (!FromHex(hdr->valuestring, &frame) || frame.size() > kHdrInfoSize)
        f.Fail("hdr must be at most 32 bytes of hex");
      s.hdr = std::move(frame);
    } else if (cJSON_IsObject(hdr)) {
      // These names belong to the nested object, so the check above did not cover them.
      cJSON_ArrayForEach(e, hdr) {
        if (std::string_view(e->string) != "eotf" && std::string_view(e->string) != "maxCll")
          f.Fail(std::string("unknown member hdr.") + e->string);
      }
      f.Int("eotf", 0xFF, &s.eotf, hdr);
      f.Int("maxCll", 0xFFFF, &s.maxCll, hdr);
    } else {
      f.Fail("hdr must be hex text or {\"eotf\", \"maxCll\"}");
    }
  }
  if (f.error().empty()) *out = std::move(s);
  return f.error();
}

}  // namespace vchassis
