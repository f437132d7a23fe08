#pragma once
// A stateful stand-in for Kaggle's web service, driven by a scenario (see README.md).
//
// It answers the RPC calls the program makes (POST /v1/{service}/{method}), the log stream
// (GET /v1/kernels/logs/stream/{owner}/{slug}), its own storage URLs for output files and
// dataset archives, and blob uploads; it records every such request for the tests to read over
// the control endpoints under /_fake/.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace httplib {
class Server;
class ContentReader;
struct Request;
struct Response;
}  // namespace httplib

namespace fake {

using Json = nlohmann::ordered_json;

class Simulator {
  public:
    // `scenario` must be a JSON object; throws std::invalid_argument otherwise.
    explicit Simulator(Json scenario);

    // Routes every request of `server` here.
    void attach(httplib::Server& server);
    // The address the server listens on, used in the URLs it hands out.
    void set_port(int port);
    // Asks streams and slow answers in progress to end at once (before the server stops).
    void stop() { stopping_ = true; }

  private:
    // Log streams open right now, per kernel (a client that leaves closes its connection).
    std::map<std::string, int> open_streams_;
    struct KernelState {
        bool pushed = false;
        Json push = Json();  // the last SaveKernel request body
        int version = 0;
        std::int64_t id = 0;
        std::size_t status_pos = 0;
        std::size_t cancel_pos = 0;
        bool cancelled = false;
        int attachments = 0;
        std::string last_status;  // the last state answered, normalised ("running")
    };
    struct Blob {
        Json start;              // the StartBlobUpload request
        bool received = false;   // the whole file is held and the upload finished
        std::string bytes;       // what the storage holds
        std::uint64_t sent = 0;  // body bytes every PUT brought, kept or not
    };
    struct Reply {
        int status = 200;
        Json body = Json::object();
    };

    // One RPC method, given the request body and the authenticated account; rpc() looks the
    // method up by name.
    using Method = Reply (Simulator::*)(const Json& body, const std::string& user);

    // `reader`, when given, reads the body of a request whose body httplib has not read (a blob
    // upload, taken as it arrives).
    void handle(const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader* reader = nullptr);
    void handle_control(const httplib::Request& req, httplib::Response& res);
    // Answers one RPC call; `user` is the authenticated account.
    Reply rpc(const std::string& method, const Json& body, const std::string& user);

    // Accounts and quota (simulator.cpp).
    Reply hello(const Json& body, const std::string& user);
    Reply introspect_token(const Json& body, const std::string& user);
    Reply quota(const Json& body, const std::string& user);

    // Kernels (kernels.cpp).
    // The kernel a request names, "owner/slug"; the caller's own when it names no owner.
    static std::string kernel_of(const Json& body, const std::string& user);
    static Reply not_kernel(const std::string& ref);
    Json kernel_script(const std::string& ref) const;
    // One key of the kernel's script (its own entry over kernel_defaults), not copied; null when
    // neither has it.
    const Json* kernel_field(const std::string& ref, const char* key) const;
    bool kernel_known(const std::string& ref) const;
    std::vector<std::string> kernel_refs() const;
    Json kernel_metadata(const std::string& ref);
    Json status_answer(const std::string& ref);
    // The first `limit` events of the kernel's log.
    std::vector<Json> log_events(const std::string& ref, std::size_t limit = SIZE_MAX) const;
    // The kernel's log as the stream sends it, one "data: ...\n\n" text an event; made once for
    // the scenario in force, since every attachment replays it from the start.
    std::shared_ptr<const std::vector<std::string>> stream_texts(const std::string& ref);
    void logs_stream(const std::string& ref, httplib::Response& res);
    Reply save_kernel(const Json& body, const std::string& user);
    Reply list_kernels(const Json& body, const std::string& user);
    Reply kernel_status(const Json& body, const std::string& user);
    Reply cancel_session(const Json& body, const std::string& user);
    Reply session_output(const Json& body, const std::string& user);
    Reply list_kernel_files(const Json& body, const std::string& user);
    Reply get_kernel(const Json& body, const std::string& user);

    // Storage: output files and dataset archives, blob uploads (storage.cpp).
    void storage(const std::string& path, const httplib::Request& req, httplib::Response& res);
    // A PUT to a resumable upload session, as Kaggle's storage answers it; `record` is the index
    // of its entry in records_.
    void upload(const std::string& token, const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader* reader, std::size_t record);
    Reply start_blob_upload(const Json& body, const std::string& user);
    Reply download_dataset(const Json& body, const std::string& user);

    // Datasets (datasets.cpp).
    // The dataset a request names, "owner/slug"; the caller's own when it names no owner.
    static std::string dataset_of(const Json& body, const std::string& user);
    static Reply not_dataset(const std::string& ref);
    Json dataset_script(const std::string& ref) const;
    std::vector<std::string> dataset_refs() const;
    Json dataset_record(const std::string& ref) const;
    Json dataset_files(const std::string& ref) const;
    Reply list_datasets(const Json& body, const std::string& user);
    Reply list_dataset_files(const Json& body, const std::string& user);
    Reply dataset_status(const Json& body, const std::string& user);
    Reply create_dataset(const Json& body, const std::string& user);
    Reply create_dataset_version(const Json& body, const std::string& user);
    // CreateDataset, or with `version` CreateDatasetVersion.
    Reply save_dataset(const Json& body, const std::string& user, bool version);

    // Faults, authentication, records.
    void load_counters();
    std::string authenticate(const httplib::Request& req, std::string& kind, int& refusal);
    std::string storage_base() const;

    std::mutex mu_;
    std::atomic<bool> stopping_{false};
    Json initial_;
    Json scenario_;
    int port_ = 0;
    std::map<std::string, KernelState> kernels_;
    std::vector<std::string> pushed_order_;
    std::map<std::string, Blob> blobs_;
    std::map<std::string, Json> created_datasets_;  // ref -> record (with "files", "versions")
    std::map<std::string, std::size_t> dataset_status_pos_;
    std::map<std::string, std::shared_ptr<const std::vector<std::string>>> stream_texts_;
    std::map<std::string, long long> faults_left_;
    std::size_t upload_cut_pos_ = 0;                   // the next of the scenario's upload_cuts
    std::map<std::string, std::size_t> storage_gets_;  // storage path -> GETs of it so far
    long long auth_refusals_left_ = 0;
    std::size_t pushes_ = 0;
    std::size_t creates_ = 0;
    std::size_t versions_ = 0;
    Json records_ = Json::array();
    std::int64_t seq_ = 0;
};

// A zip archive (in memory) of `entries`, each {"name", "content"}; names are taken as they are,
// unsafe ones included.
std::string build_zip(const std::vector<std::pair<std::string, std::string>>& entries);
// The entry names of a zip archive held in `bytes`, in archive order; nullopt when it is none.
std::optional<std::vector<std::string>> zip_names(const std::string& bytes);

}  // namespace fake
