/*
 * Scans the constant tables from the first row, so lookups need no sorting and return pointers
 * into static data that the caller must not free.
 */
#include "shared/device_tables.h"

#include <algorithm>

const ModelRow* FindModel(uint16_t model_code) {
  for (const ModelRow& row : ModelTable)
    if (static_cast<uint16_t>(row.model_code) == model_code) return &row;
  return nullptr;
}

bool IsExcludedProduct(uint32_t ap_id) {
  return std::ranges::find(ExcludedProductCodes, ap_id) != std::end(ExcludedProductCodes);
}

const SettingRow* FindByValue(std::span<const SettingRow> table, int32_t value) {
  for (const SettingRow& row : table)
    if (row.value == value) return &row;
  return nullptr;
}

const char* ErrorTextOf(int code) {
  for (const ErrorRow& row : ErrorTable)
    if (static_cast<int>(row.code) == code) return row.text;
  // Codes between the rows, such as -5 or -8, and 0 end here.
  return "Unknow error!";
}
