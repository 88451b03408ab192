// Storage of the process-wide log switch and category.
#include "MIO_Log.h"

std::atomic<int> log_enable{1};
std::atomic<zlog_category_t *> midware_log_rules{nullptr};
