// Stand-ins until the dataset commands land: each says it is not available and ends with 1.

#include "commands/datasets.hpp"

#include "commands/_unavailable.hpp"

namespace ostrel::commands {

int dataset_search(const DatasetSearchArgs&) { return _not_available("dataset search"); }
int dataset_list(const DatasetListArgs&) { return _not_available("dataset list"); }
int dataset_files(const DatasetFilesArgs&) { return _not_available("dataset files"); }
int dataset_pull(const DatasetPullArgs&) { return _not_available("dataset pull"); }
int dataset_remove(const DatasetRemoveArgs&) { return _not_available("dataset remove"); }
int dataset_upload(const DatasetUploadArgs&) { return _not_available("dataset upload"); }
int dataset_status_cmd(const DatasetStatusArgs&) { return _not_available("dataset status"); }
int dataset_attach(const DatasetAttachArgs&) { return _not_available("dataset attach"); }
int dataset_detach(const DatasetDetachArgs&) { return _not_available("dataset detach"); }
int dataset_sources(const DatasetSourcesArgs&) { return _not_available("dataset sources"); }
int dataset_uploads() { return _not_available("dataset uploads"); }

}  // namespace ostrel::commands
