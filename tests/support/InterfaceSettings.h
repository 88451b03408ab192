// A test's view of the settings the output copy modes compare and copy, read from and
// written to an interface's setting objects under the record's lock.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "BUSL_InterfaceManage.h"

// An "all, R, G, B" quadruple of the image quality.
struct interface_rgb_value_t {
  int all, R, G, B;
  bool operator==(const interface_rgb_value_t &) const = default;
};
// Gamma, hue and saturation are plain keys of the image quality object; brightness and contrast
// are nested objects there, each with its own quadruple. Equality compares every member.
struct interface_image_quality_t {
  int gamma, hue, saturation;
  interface_rgb_value_t brightness, contrast;
  bool operator==(const interface_image_quality_t &) const = default;
};
// Gathered from three separate setting objects, one value from each: depth, range and space.
struct interface_color_para_t {
  int presetColorDepth, presetColorRange, presetColorSpace;
  bool operator==(const interface_color_para_t &) const = default;
};
// The gamut comes from the "colorGamut" object; the other members sit under "dynamicRange",
// "presetDynamicRange", most of them one level deeper in "SDR", "HDR10" or "HLG".
struct interface_hdr_para_t {
  int presetColorGamut, presetType, sdrGamma, hdr10ToneMapping, hdr10ScreenPeakBrightness,
      hdr10AmbientLight, hdr10PqMaxCll, hlgAmbientLight, hlgGrade;
  bool operator==(const interface_hdr_para_t &) const = default;
};
// The test pattern's size is its preset timing's, so the view leaves it 0.
struct BUSL_InterfaceSettings {
  interface_hdcp_para_t hdcp;
  output_test_pattern_info_t testPattern;
  interface_image_quality_t imageQuality;
  interface_color_para_t color;
  interface_hdr_para_t hdr;
};

namespace testsupport {

// One field list serves both directions, so a setting added here is read and written under the
// same key. It takes no lock itself: callers working on a live record hold it around the call. A
// read gives 0 for a missing key, and results of the setters are not checked.
inline void ReadOrWrite(BUSL_InterfaceData &i, BUSL_InterfaceSettings &s, bool write) {
  // Some fields are members of packed payload records: they are copied, never bound to a
  // reference.
#define QUELMAR_TOP(d, key, field)                                      \
  do {                                                                   \
    if (write)                                                           \
      (d)->SetInt(key, static_cast<int>(field));                         \
    else                                                                 \
      (field) = static_cast<decltype(field)>((d)->GetInt(key, 0));       \
  } while (0)
  // For a value one object down. It binds an int reference, which is fine for the plain int
  // members of this view but not for the packed ones.
  auto in = [&](DAT_DataClass *d, const char *object, const char *key, int &value) {
    if (write)
      d->SetObjectInt(object, key, value);
    else
      value = d->GetObjectInt(object, key, 0);
  };
  // For the HDR values four keys deep: the first two keys are fixed, the caller gives the last
  // two.
  auto in4 = [&](const char *k3, const char *key, int &value) {
    if (write)
      i.hdr_data->SetObject4Int("dynamicRange", "presetDynamicRange", k3, key, value);
    else
      value = i.hdr_data->GetObject4Int("dynamicRange", "presetDynamicRange", k3, key, 0);
  };
  QUELMAR_TOP(i.HDCPData, "enable", s.hdcp.enable);
  QUELMAR_TOP(i.HDCPData, "presetType", s.hdcp.preset_type);
  QUELMAR_TOP(i.HDCPData, "actualType", s.hdcp.actual_type);
  QUELMAR_TOP(i.testPatternData, "type", s.testPattern.mode);
  QUELMAR_TOP(i.testPatternData, "bright", s.testPattern.bright);
  QUELMAR_TOP(i.testPatternData, "gridLineWidth", s.testPattern.grid_width);
  QUELMAR_TOP(i.testPatternData, "speed", s.testPattern.speed);
  QUELMAR_TOP(i.testPatternData, "grid", s.testPattern.grid);
  // Cleared on a read so that two views compare equal whatever their timings; on a write both
  // sizes are ignored.
  if (!write) s.testPattern.HActive = s.testPattern.VActive = 0;
  interface_image_quality_t &q = s.imageQuality;
  QUELMAR_TOP(i.imageQualityData, "gamma", q.gamma);
  QUELMAR_TOP(i.imageQualityData, "hue", q.hue);
  QUELMAR_TOP(i.imageQualityData, "saturation", q.saturation);
  // The pairs hold pointers, so although each pair is copied into the loop, a read still lands in
  // `s`.
  for (auto [side, v] : {std::pair{"brightness", &q.brightness}, {"contrast", &q.contrast}}) {
    in(i.imageQualityData, side, "all", v->all);
    in(i.imageQualityData, side, "R", v->R);
    in(i.imageQualityData, side, "G", v->G);
    in(i.imageQualityData, side, "B", v->B);
  }
  QUELMAR_TOP(i.color_depth_data, "presetColorDepth", s.color.presetColorDepth);
  QUELMAR_TOP(i.color_range_data, "presetColorRange", s.color.presetColorRange);
  QUELMAR_TOP(i.color_space_data, "presetColorSpace", s.color.presetColorSpace);
  interface_hdr_para_t &h = s.hdr;
  in(i.hdr_data, "colorGamut", "presetColorGamut", h.presetColorGamut);
  // The type lies three keys deep, beside the "SDR", "HDR10" and "HLG" objects, so `in4` cannot
  // reach it.
  if (write)
    i.hdr_data->SetObject3Int("dynamicRange", "presetDynamicRange", "type", h.presetType);
  else
    h.presetType = i.hdr_data->GetObject3Int("dynamicRange", "presetDynamicRange", "type", 0);
  in4("SDR", "Gamma", h.sdrGamma);
  in4("HDR10", "toneMapping", h.hdr10ToneMapping);
  in4("HDR10", "screenPeakBrightness", h.hdr10ScreenPeakBrightness);
  in4("HDR10", "ambientLight", h.hdr10AmbientLight);
  in4("HDR10", "pqMaxCll", h.hdr10PqMaxCll);
  in4("HLG", "ambientLight", h.hlgAmbientLight);
  in4("HLG", "grade", h.hlgGrade);
#undef QUELMAR_TOP
}

// One interface's settings (false for a bad id), and its HDR card parameters when asked.
inline bool ReadSettings(BUSL_InterfaceManage &m, std::uint8_t slot, std::uint8_t connector,
                         BUSL_InterfaceSettings *out, hdr_set_ic_para_t *hdr = nullptr) {
  // Checked before the hold, which is given the slot and connector; connectors run from 0 to 3.
  if (slot >= SLOT_NUM || connector >= 4 || out == nullptr) return false;
  {
    // The inner block ends the hold before HdrIcPara is called.
    BUSL_InterfaceHold hold(m, slot, connector);
    *out = {};
    ReadOrWrite(hold.data(), *out, false);
  }
  // When HdrIcPara fails the result is false, yet `*out` is already filled.
  return hdr == nullptr || m.HdrIcPara(slot, connector, hdr);
}
// The settings come by value because ReadOrWrite takes a non-const reference even when it only
// writes them to the record.
inline bool WriteSettings(BUSL_InterfaceManage &m, std::uint8_t slot, std::uint8_t connector,
                          BUSL_InterfaceSettings in, const hdr_set_ic_para_t *hdr = nullptr) {
  if (slot >= SLOT_NUM || connector >= 4) return false;
  {
    BUSL_InterfaceHold hold(m, slot, connector);
    ReadOrWrite(hold.data(), in, true);
  }
  // A failure here does not undo the settings written above.
  return hdr == nullptr || m.SetHdrIcPara(slot, connector, *hdr);
}

}  // namespace testsupport

// What a fresh record holds: the templates' values.
inline BUSL_InterfaceSettings BUSL_DefaultInterfaceSettings() {
  // A local record outside the manager, so no hold is needed.
  BUSL_InterfaceData fresh;
  // Each entry names a pointer member of the record and its template node; the objects must exist
  // before ReadOrWrite goes through them.
  for (const auto &c : BUSL_InterfaceManage::kClassFiles)
    fresh.*c.field = DAT_DataClassCreateFromNode(c.node);
  BUSL_InterfaceSettings s{};
  testsupport::ReadOrWrite(fresh, s, false);
  // The view holds plain values, so it stays valid once the objects are disposed of.
  for (const auto &c : BUSL_InterfaceManage::kClassFiles) (fresh.*c.field)->Dispose();
  return s;
}
