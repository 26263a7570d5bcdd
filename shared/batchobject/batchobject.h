#pragma once
// The names of the Batch desktop object class and its object id scheme: what the class library,
// qvbatch, the record store (which hands out the ids) and the installer (which makes the folder
// and the template) agree on, without linking the class library.

#include <optional>
#include <string>
#include <string_view>

namespace qv {

inline constexpr const char* kBatchClassName = "Batch";
inline constexpr const char* kBatchLibraryName = "batch.dll";
inline constexpr const char* kBatchFolderId = "<QV_FOLDER>";

// Object data keys of a job object.
inline constexpr const char* kJobNameKey = "name";
inline constexpr const char* kJobCommandKey = "command";
inline constexpr const char* kJobDirectoryKey = "dir";

// "<5BATCHZZ>" for record 5.
std::string batchObjectId(int number);
// The record number named by a job object id, nullopt when id is no such id.
std::optional<int> recordNumberOfObjectId(std::string_view id);

} // namespace qv
