/*
 * Describes the request and answer bodies of the export and parse routes as plain structs that can
 * list their own members. A static Describe hands a visitor, for each member in turn, the member
 * pointer, its name, models::kNotStored and a tag text. Keys such as "contactIds" stand only in
 * the tag, so renaming a C++ member leaves them unchanged.
 */
#ifndef ADDRIX_SERVICES_EXPORTIMPORT_TYPES_H_
#define ADDRIX_SERVICES_EXPORTIMPORT_TYPES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/enums.h"
#include "models/field.h"
#include "models/string_array.h"

namespace exportimport {

// The JSON body of POST /export-import/export.
struct ExportContactReq {
  static constexpr const char* kTypeName = "ExportContactReq";

  models::ExportImportType Type;
  std::vector<uint64_t> ContactIds;
  std::string NetdiskPath;

  // V needs only a Field that accepts these four arguments. A member left out here stays invisible
  // to the visitor, so a new member needs its own line.
  template <class V>
  static void Describe(V& v) {
    v.Field(&ExportContactReq::Type, "Type", models::kNotStored, R"(json:"type" ts_doc:"导出类型")");
    v.Field(&ExportContactReq::ContactIds, "ContactIds", models::kNotStored,
            R"(json:"contactIds" ts_doc:"联系人Id")");
    v.Field(&ExportContactReq::NetdiskPath, "NetdiskPath", models::kNotStored,
            R"(json:"netdiskPath,omitempty" ts_doc:"如果这个字段不为空，将导出到网盘中的路径，路径为当前用户home目录下的")");
  }
};

// An uploaded file part of a multipart form.
struct FileHeader {
  static constexpr const char* kTypeName = "FileHeader";

  std::string Filename;
  std::string Content;

  template <class V>
  static void Describe(V& v) {
    // By the convention of Go's JSON tags, "-" marks a member to leave out, here both the name and
    // the bytes of the upload.
    v.Field(&FileHeader::Filename, "Filename", models::kNotStored, R"(json:"-")");
    v.Field(&FileHeader::Content, "Content", models::kNotStored, R"(json:"-")");
  }
};

// The multipart form of POST /export-import/parse (fields "type",
// "netdiskPath" and the file part "file").
struct ImportContactReq {
  static constexpr const char* kTypeName = "ImportContactReq";

  models::ExportImportType Type;
  // Without a value there is no file at all, which differs from a file whose Content is empty.
  std::optional<FileHeader> File;
  std::string NetdiskPath;

  template <class V>
  static void Describe(V& v) {
    v.Field(&ImportContactReq::Type, "Type", models::kNotStored,
            R"(form:"type" json:"type" ts_doc:"导入类型，对应 FormData 中 type ")");
    // The two keys differ: "file" in the form, "_file" in JSON.
    v.Field(&ImportContactReq::File, "File", models::kNotStored,
            R"(form:"file" json:"_file,omitempty" ts_type:"any" ts_doc:"对应 FormData 中 file ")");
    v.Field(&ImportContactReq::NetdiskPath, "NetdiskPath", models::kNotStored,
            R"(form:"netdiskPath" json:"netdiskPath,omitempty" ts_doc:"对应 FormData 中 netdiskPath 字段 ")");
  }
};

// One parsed contact in the answer of POST /export-import/parse.
struct ImportContactRes {
  static constexpr const char* kTypeName = "ImportContactRes";

  std::string Name;
  models::StringArray Phones;

  template <class V>
  static void Describe(V& v) {
    v.Field(&ImportContactRes::Name, "Name", models::kNotStored, R"(json:"name" ts_doc:"联系人名称")");
    v.Field(&ImportContactRes::Phones, "Phones", models::kNotStored, R"(json:"phones" ts_doc:"联系人电话")");
  }
};

}  // namespace exportimport

#endif  // ADDRIX_SERVICES_EXPORTIMPORT_TYPES_H_
