// Request bodies come from clients. For each record a route decodes from its
// JSON body: whatever decodes must be written (by the answer writer, which
// must agree byte for byte with the document serializer) and decode back to
// the same record. The same bytes taken as one text must be escaped by the
// answer writer exactly as by the serializer, invalid UTF-8 included.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "models/json_codec.h"
#include "models/json_text.h"
// The request records live with their services; only their descriptions are
// used here.
#include "services/autosync/types.h"
#include "services/exportimport/types.h"

namespace {

template <class T>
std::string ViaDocument(const T& v) {
  return v.dump(-1, ' ', /*ensure_ascii=*/false, T::error_handler_t::replace);
}

template <class R>
void RoundTrip(const std::string& body) {
  R rec;
  if (!models::DecodeJsonBody(body, &rec).ok()) return;
  const std::string text = models::ToJsonText(rec);
  if (text != ViaDocument(models::ToJson(rec))) std::abort();
  R again;
  if (!models::DecodeJsonBody(text, &again).ok()) std::abort();
  if (models::ToJsonText(again) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  RoundTrip<autosync::AutoSyncStatusPutReq>(body);
  RoundTrip<exportimport::ExportContactReq>(body);
  std::string escaped;
  models::AppendJsonString(&escaped, body);
  if (escaped != ViaDocument(models::OrderedJson(body))) std::abort();
  return 0;
}
