// The command registry: each domain registers its command group's rows at start-up, and
// every application request is dispatched by (group, command, access code).
#pragma once

#include <cstdint>

#include "DAT_ProtocolQuor.h"
#include "MIO_JSON.h"

using DAT_FuncProtocolProcessor = int (*)(DAT_ProtocolQuor *request);

struct DAT_ProcessorStru {
  std::uint8_t func_code;
  char code_info[128];
  // Columns 1 to 6: the handlers of access codes 1 to 6.
  DAT_FuncProtocolProcessor func_r;
  DAT_FuncProtocolProcessor func_w;
  DAT_FuncProtocolProcessor func_r_raw;
  DAT_FuncProtocolProcessor func_w_raw;
  DAT_FuncProtocolProcessor func_e_r;
  DAT_FuncProtocolProcessor func_e_w;
};

// Registers the rows of one group; the first registration of a key wins. The rows are
// static data of their domain and must outlive the registry.
void DAT_RegisterProcessor(std::uint8_t base_code, const DAT_ProcessorStru *rows, int count);
DAT_FuncProtocolProcessor DAT_GetProcessor(std::uint8_t base_code, std::uint8_t func_code,
                                           std::uint8_t column);
// The column under which a row's name is kept.
inline constexpr std::uint8_t DAT_PROCESSOR_INFO_COLUMN = 15;
const char *DAT_GetProcessor_info(std::uint8_t base_code, std::uint8_t func_code,
                                  std::uint8_t column);
// Prints a read's answer unformatted into the request's payload area; false when it does
// not fit the reply cap (PROTOCOL_REPLY_PAYLOAD_MAX bytes of text).
struct cJSON;
bool DAT_PrintReplyInPlace(DAT_ProtocolQuor *request, const cJSON *doc);
// The answer printed in place as above: 0, or `too_large` (logged) when it does not fit.
int DAT_AnswerJson(DAT_ProtocolQuor *request, const cJSON *doc, int too_large);
// Takes the item into the container, under `key`, or at the end of an array without one;
// false, the item freed, when it cannot.
bool DAT_JsonPut(cJSON *container, const char *key, MIO_JSONPtr item);
// Runs the request's handler and sets Ack and the reply length; 3 when none is registered.
int CommonClassProcess(DAT_ProtocolQuor *request);
