// Logo layers: the window cut against every output channel's canvas, the image's part
// for each, and one blender block per channel.
#include "BUSL_HVSplitCalcParm.h"

// Still to come: the layer shows nothing yet.
en_err_code Logo_CalcPara(BUSL_ScreenManage *, BUSL_LayerManage *, Layer_Identi_t) {
  return ACK_OK;
}

en_err_code LogoScalerChannalRelaese(BUSL_ScreenManage *, BUSL_LayerManage *) { return ACK_OK; }
