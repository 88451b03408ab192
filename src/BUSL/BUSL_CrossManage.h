// The crosspoint manager: routes between card lanes through the back board's crosspoint
// switch chip, one operation per kind of connection the system makes.
#pragma once

#include <cstdint>
#include <memory>

class DAT_DataClass;
class MIO_M21167Class;

inline constexpr int CROSSPOINT_PORT_NUM = 160;

// A pair of crosspoint lanes: the two channels of one card's multiviewer stream.
struct crosspoint_out_addr_info_t {
  std::uint32_t ch1_out_addr;
  std::uint32_t ch2_out_addr;
};

class BUSL_CrossManage {
 public:
  BUSL_CrossManage();
  ~BUSL_CrossManage();
  BUSL_CrossManage(const BUSL_CrossManage &) = delete;
  BUSL_CrossManage &operator=(const BUSL_CrossManage &) = delete;

  DAT_DataClass *CrossData = nullptr;  // declared, never created
  std::unique_ptr<MIO_M21167Class> M21167;
  // InMapping[in][out] is 255 while crosspoint input `in` feeds output `out`, else 0.
  std::uint8_t InMapping[CROSSPOINT_PORT_NUM][CROSSPOINT_PORT_NUM] = {};

  // Creates and sets up the chip, its fixed lanes and the front-panel route.
  void Init();
  void Dispose();
  // The input cards' multiviewer chain over the slots listed, in chain order, with its end
  // on the multiviewer card, on the web output, or on both.
  void InputCard_Mvr_Channel_Switch(const std::uint8_t *pmvr_table, std::uint8_t num);
  void InputCard_WebMvr_Channel_Switch_forInput(const std::uint8_t *pmvr_table, std::uint8_t num);
  void InputCard_Mvr_WebMvr_Channel_Switch(const std::uint8_t *pmvr_table, std::uint8_t num);
  // The output cards' links to the multiviewer card, by each card's lane set.
  void OutputCard_Mvr_Channel_Switch();
  // An input card's lane to an output (or the AUX) card's scaler lane.
  void Source_Channel_Switch(std::uint8_t inputcard_slotid, std::uint8_t ch_in,
                             std::uint8_t outputcard_slotid, std::uint8_t scaler_id,
                             std::uint8_t data_type);
  // An output card's program channel to a scaler lane of the AUX or multiviewer card.
  void PGM2AUX_Channel_Switch(std::uint8_t pgm_slotid, std::uint8_t ch_in, std::uint8_t aux_slotid,
                              std::uint8_t scaler_id);
  int VpucardChannelSwitch(std::uint8_t card1, std::uint8_t card2);
  int Vpucard2OutputcardChannelSwitch(std::uint8_t last_pvw_vpu_card,
                                      std::uint8_t last_pgm_vpu_card, std::uint8_t output_card);
  // The multiviewer output shown on the front-panel display.
  void Lcd_Mvr_Channel_Switch(std::uint8_t mvrId);

  // The one switching primitive: every route ends here. Always answers 0.
  int CrosspointChannelSwitch(std::uint8_t in_ch, std::uint8_t out_ch);
  // Input slot 1's lane 0 onto every scaler lane of one output card: a bench routine.
  void test_cross();

  // The lanes that enter an input card's multiviewer input; false for a slot not listed.
  bool Search_Mvr_Serdes(std::uint8_t slot, crosspoint_out_addr_info_t *into) const;
  // The lanes that leave the card whose multiviewer input starts at `ch1`; false for none.
  bool MvrSerdesChTableLookup(std::uint32_t ch1, crosspoint_out_addr_info_t *out) const;
  // One chain link: `from_slot`'s multiviewer output into `to_slot`'s input, whose lanes
  // are stored in `into`; false (nothing switched) when either slot is not listed.
  bool InputCard_Mvr_Signel_Channel_Switch(std::uint8_t from_slot, std::uint8_t to_slot,
                                           crosspoint_out_addr_info_t *into);

 private:
  enum class ChainEnd { kMvr, kWeb, kMvrWeb };
  void SwitchMvrChain(const std::uint8_t *pmvr_table, std::uint8_t num, ChainEnd end);
};

std::unique_ptr<BUSL_CrossManage> BUSL_CreateCrossManageStruct();
