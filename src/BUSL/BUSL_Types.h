// Types shared by the managers: screen kinds, layer scenes and kinds, layer sources.
#pragma once

#include <cstdint>

enum EN_ScreenType : std::uint8_t {
  NorScreenType = 2,
  AuxScreenType = 4,
  MvrScreenType = 8,
  OlskScreenType = 16,
  UnvaildScreenType = 255,
};

// The scene a layer belongs to.
enum _en_Layer_Status_t : std::uint8_t {
  LAYER_IDLE = 1,
  LAYER_IN_PGM = 2,
  LAYER_IN_PVW = 4,
};
using Layer_Status_t = _en_Layer_Status_t;

enum EN_LAYER_TYPE : std::uint8_t {
  en_NorLayer = 2,
  en_AuxLayer = 4,
  en_MvrLayer = 8,
  en_BkgLayer = 16,
  en_LogoLayer = 32,
  en_CutLayer = 64,
};

enum Layer_Source_type : std::uint8_t {
  SOURCE_EMPTY = 0,
  SOURCE_NO_SOURCE = 1,
  SOURCE_INPUT = 2,
  SOURCE_PGM = 3,
  SOURCE_PVW = 4,
  SOURCE_BKG = 5,
  SOURCE_LOGO = 6,
};

// The device's role; interface ids carry it in their top byte.
enum en_dev_type : std::uint8_t { MASTER = 0, SLAVE = 1 };
