// The file store: typed files under "./data/file/" (background and logo images, EDID,
// presets, projects, logs) and the loading of images into back-board memory.
#pragma once

#include <memory>

class BUSL_FileManage {
 public:
  char path[256] = {};

  void Init(const char *data_dir);
  // Reads the store back; ends a keep-user-data factory reset by removing its marker.
  void Load();
  // Queues every stored image for loading into back-board memory (last step of start-up).
  void LoadAllImageToDdr();
};

std::unique_ptr<BUSL_FileManage> BUSL_CreatefileManageStruct();
