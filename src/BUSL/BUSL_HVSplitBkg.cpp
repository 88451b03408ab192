// Background layers: the image cut into pieces the background scalers can take, the
// scaler records sent to the output cards in batches, and the compositors switched over.
#include "BUSL_HVSplitCalcParm.h"

// Still to come: the layer shows nothing yet.
en_err_code BKG_CalcPara_New(BUSL_ScreenManage *, BUSL_LayerManage *, Layer_Identi_t) {
  return ACK_OK;
}

en_err_code BKGConfigInfoRelease(BUSL_ScreenManage *, BUSL_LayerManage *) { return ACK_OK; }
