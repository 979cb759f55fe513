// The registry under HKEY_CURRENT_USER: keys that refuse some access, typed
// values, and the registry calls of the seam.
#include "platform/sim/machine.h"
#include "platform/sim/trace.h"

namespace sim {

void AddKey(const std::string &key, unsigned long deniedAccess) {
  g->keys[Fold(key)].deniedAccess = deniedAccess;
}
void SetValue(const std::string &key, const std::string &name, unsigned long type,
              const std::string &bytes) {
  g->keys[Fold(key)].values[Fold(name)] = Value{type, bytes};
}
void SetStringValue(const std::string &key, const std::string &name, const std::string &text) {
  SetValue(key, name, kRegSz, text + std::string(1, '\0'));
}
int OpenKeys() { return (int)g->openKeys.size(); }

void EndRegistryProcess() { g->openKeys.clear(); }

}  // namespace sim

using namespace sim;

long PlatRegOpenCurrentUserKey(const char *subKey, unsigned long access, PlatKey *key) {
  auto shown = [](long status) { return Number((unsigned long)status); };
  return Traced(Quoted(subKey) + " " + Number(access, "0x%lX"), shown, [&]() -> long {
    *key = 0;
    if (Fails(Op::kRegOpenKey)) return PLAT_ERROR_ACCESS_DENIED;
#ifndef SIM_WITHOUT_key_names_compared_with_their_case
    auto it = g->keys.find(Fold(subKey));
#else
    auto it = g->keys.find(subKey);
#endif
#ifndef SIM_WITHOUT_missing_key_with_wrong_error
    if (it == g->keys.end()) return PLAT_ERROR_FILE_NOT_FOUND;
#else
    if (it == g->keys.end()) return PLAT_ERROR_ACCESS_DENIED;
#endif
    if (access & it->second.deniedAccess) return PLAT_ERROR_ACCESS_DENIED;
    uintptr_t h = g->NewHandle();
    g->openKeys[h] = it->first;
    *key = (PlatKey)h;
    return PLAT_ERROR_SUCCESS;
  });
}

long PlatRegQueryValue(PlatKey key, const char *name, unsigned long *type, unsigned char *data,
                       unsigned long *size) {
  auto shown = [&](long status) {
    std::string text = Number((unsigned long)status);
    if (status == PLAT_ERROR_SUCCESS)
      text += ", type " + Number(type ? *type : 0) + ", " + Number(*size) + " bytes";
    return text;
  };
  return Traced(Quoted(name) + " " + Number(*size), shown, [&]() -> long {
    if (Fails(Op::kRegQueryValue)) return PLAT_ERROR_ACCESS_DENIED;
    auto path = g->openKeys.find((uintptr_t)key);
    if (path == g->openKeys.end()) return PLAT_ERROR_INVALID_HANDLE;
    Key &k = g->keys[path->second];
#ifndef SIM_WITHOUT_value_names_compared_with_their_case
    auto it = k.values.find(Fold(name));
#else
    auto it = k.values.find(name);
#endif
    if (it == k.values.end()) return PLAT_ERROR_FILE_NOT_FOUND;
    const std::string &bytes = it->second.bytes;
#ifndef SIM_WITHOUT_values_type_not_told
    if (type) *type = it->second.type;
#else
    if (type) *type = kRegSz;
#endif
#ifndef SIM_WITHOUT_value_larger_than_buffer_cut_short
    if (*size < bytes.size()) {
      *size = (unsigned long)bytes.size();
      return PLAT_ERROR_MORE_DATA;
    }
#else
    if (*size < bytes.size()) {
      bytes.copy((char *)data, *size);
      return PLAT_ERROR_SUCCESS;
    }
#endif
    bytes.copy((char *)data, bytes.size());
    // A string stored without its terminator gets one where there is room,
    // not counted in its size.
    const unsigned long stored = it->second.type;
#ifndef SIM_WITHOUT_expandable_string_given_no_terminator
    if ((stored == kRegSz || stored == kRegExpandSz || stored == kRegMultiSz) && !bytes.empty() &&
#else
    if ((stored == kRegSz || stored == kRegMultiSz) && !bytes.empty() &&
#endif
#ifndef SIM_WITHOUT_string_given_terminator_it_was_stored_without
        bytes.back() != '\0' && *size > bytes.size())
#else
        bytes.back() != '\0')
#endif
      data[bytes.size()] = '\0';
    *size = (unsigned long)bytes.size();
    return PLAT_ERROR_SUCCESS;
  });
}
