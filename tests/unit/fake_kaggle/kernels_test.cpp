// The simulator's kernels: credentials, push, listing, run states, cancel, logs and outputs.

#include <string>
#include <vector>

#include "fake_fixture.hpp"

namespace fktest {
namespace {

// --- Credentials --------------------------------------------------------------------------------

struct AuthCase {
    // Printed with a failed check, to tell which row of the table broke.
    const char* name;
    std::string header;  // the Authorization header sent ("" for none)
    int status;
};

TEST_F(Fake, CredentialsDecideEveryCall) {
    start(
        Json{{"credentials", {{"username", "alice"}, {"key", "s3cret-key"}, {"token", "tok-1"}}}});
    // The Basic rows each change one part of the right pair, so a pass shows that user and key are
    // both compared. "no colon" decodes to a bare user name, which has to be refused rather than
    // read as a user with an empty key.
    const std::vector<AuthCase> cases = {
        {"no header", "", 401},
        {"right key", "Basic YWxpY2U6czNjcmV0LWtleQ==", 200},  // alice:s3cret-key
        {"wrong key", "Basic YWxpY2U6d3Jvbmc=", 401},          // alice:wrong
        {"other user", "Basic Ym9iOnMzY3JldC1rZXk=", 401},     // bob:s3cret-key
        {"no colon", "Basic YWxpY2U=", 401},                   // alice
        {"right token", "Bearer tok-1", 200},
        {"wrong token", "Bearer tok-2", 401},
    };
    for (const auto& c : cases) {
        // The header is set by hand on a plain client, because the fixture's client() can only
        // send the right pair or nothing.
        httplib::Client http(fake().url());
        httplib::Headers headers;
        if (!c.header.empty()) headers.emplace("Authorization", c.header);
        auto r =
            http.Post("/v1/api.v1.DiagnosticsService/Hello", headers, "{}", "application/json");
        // This has to be an ASSERT: without an answer, the r-> below would dereference an empty
        // result.
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->status, c.status) << c.name;
        if (c.status == 200) {
            EXPECT_EQ(Json::parse(r->body)["userName"], "alice") << c.name;
        } else {
            // The refusal is told twice, in the HTTP status and in the JSON body's code.
            EXPECT_EQ(Json::parse(r->body)["code"], 401) << c.name;
        }
    }
}

// A token-only account: Basic is refused whatever it says; IntrospectToken answers for the token
// in its body.
TEST_F(Fake, ATokenOnlyAccountIsIntrospectedForTheTokenAsked) {
    // With no "key" in the scenario, the fixture's usual Basic pair would be refused, so this test
    // builds its own clients instead of using rpc().
    start(Json{{"credentials", {{"username", "alice"}, {"token", "KGAT_tok"}}}});
    httplib::Client http(fake().url());
    const httplib::Headers bearer{{"Authorization", "Bearer KGAT_tok"}};
    // The caller always authenticates with the valid token; only the token in the body changes.
    // That separates who asks from what is asked about.
    auto ask = [&](const std::string& token) {
        return answer_of(http.Post("/v1/security.OAuthService/IntrospectToken", bearer,
                                   Json{{"token", token}}.dump(), "application/json"));
    };
    Answer active = ask("KGAT_tok");
    ASSERT_EQ(active.status, 200);
    EXPECT_EQ(active.body["active"], true);
    EXPECT_EQ(active.body["username"], "alice");
    EXPECT_TRUE(active.body.contains("exp"));
    // Asking about an unknown token is not an error: the call succeeds with status 200 and an
    // empty object, so a client must treat a missing "active" as false.
    Answer other = ask("KGAT_other");
    ASSERT_EQ(other.status, 200);
    EXPECT_EQ(other.body, Json::object()) << "inactive is the default, left out";

    httplib::Client basic(fake().url());
    // Even the account's own valid token is refused when it is sent as a Basic password.
    basic.set_basic_auth("alice", "KGAT_tok");
    auto refused = basic.Post("/v1/api.v1.DiagnosticsService/Hello", "{}", "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    // Records come in call order, so at(0) is the first ask. Its body is kept, but with the
    // token's value replaced.
    EXPECT_EQ(fake().requests("IntrospectToken").at(0)["body"]["token"], "(redacted)");
}

TEST_F(Fake, WithoutCredentialsAnyKeyIsAcceptedAsItsUser) {
    // start() is bypassed on purpose: it would add the default credentials, and then "carol" would
    // be refused.
    fake_ = std::make_unique<support::FakeKaggle>(Json::object());
    httplib::Client http(fake().url());
    http.set_basic_auth("carol", "whatever");
    auto r = http.Post("/v1/api.v1.DiagnosticsService/Hello", "{}", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(Json::parse(r->body)["userName"], "carol");
    // Taking any key does not mean taking none: a call without an Authorization header still gets
    // 401.
    auto none = httplib::Client(fake().url()).Post("/v1/x.Y/Hello", "{}", "application/json");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 401);
}

TEST_F(Fake, RefusesTheFirstCallsThenAccepts) {
    // The first two calls are refused although rpc() sends the right key each time, which lets a
    // test play a service that rejects valid credentials for a while. The third and fourth calls
    // get the usual answer.
    start(Json{{"refuse_auth", 2}});
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i)
        seen.push_back(rpc("Hello", Json::object(), "api.v1.DiagnosticsService").status);
    EXPECT_EQ(seen, (std::vector<int>{401, 401, 200, 200}));
}

TEST_F(Fake, IntrospectsItsTokenWithoutRecordingIt) {
    start(Json{{"credentials", {{"username", "alice"}, {"key", "k"}, {"token", "tok-secret"}}}});
    httplib::Client http(fake().url());
    http.set_bearer_token_auth("tok-secret");
    auto r = http.Post("/v1/security.OAuthService/IntrospectToken",
                       Json{{"token", "tok-secret"}}.dump(), "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    Json doc = Json::parse(r->body);
    EXPECT_EQ(doc["active"], true);
    EXPECT_EQ(doc["username"], "alice");
    // The token travels in both the Authorization header and the request body, so the whole dump
    // is searched rather than one field.
    const std::string records = fake().requests().dump();
    EXPECT_EQ(records.find("tok-secret"), std::string::npos);
    EXPECT_EQ(fake().requests("IntrospectToken").at(0)["auth"], "bearer");
}

TEST_F(Fake, RecordsRequestsWithTheirUserButNeverTheKey) {
    start();
    rpc("GetKernelSessionStatus", {{"userName", "alice"}, {"kernelSlug", "nope"}});
    // A copy of the records, so r below stays valid when the simulator's own list is cleared at
    // the end.
    Json records = fake().requests();
    ASSERT_EQ(records.size(), 1u);
    const Json& r = records[0];
    EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(r["path"], "/v1/kernels.KernelsApiService/GetKernelSessionStatus");
    EXPECT_EQ(r["rpc"], "GetKernelSessionStatus");
    EXPECT_EQ(r["service"], "kernels.KernelsApiService");
    EXPECT_EQ(r["body"]["kernelSlug"], "nope");
    EXPECT_EQ(r["user"], "alice");
    EXPECT_EQ(r["auth"], "basic");
    // The record holds the answer's status too: 403, because no kernel called "nope" exists.
    EXPECT_EQ(r["status"], 403);
    // Searching the full dump also covers fields this test does not name.
    EXPECT_EQ(records.dump().find(KEY), std::string::npos);
    fake().clear_requests();
    EXPECT_TRUE(fake().requests().empty());
}

// --- Push, pull and listing ---------------------------------------------------------------------

Json push_body(const std::string& slug, const std::string& text) {
    // The slug is the full "owner/name" form. The title is the same for every push, so kernels
    // made here differ only by slug and text. The inner braces around the dataset make a
    // one-element array, not a plain string.
    return {{"slug", slug},
            {"newTitle", "My Demo"},
            {"text", text},
            {"language", "python"},
            {"kernelType", "notebook"},
            {"enableGpu", true},
            {"machineShape", "NvidiaTeslaT4"},
            {"datasetDataSources", {"alice/iris"}}};
}

TEST_F(Fake, PushStoresTheTextAndCountsVersions) {
    start();
    // The version counter belongs to the ref: the first push creates the kernel at 1, and the
    // second push to the same ref moves it to 2.
    Answer first = rpc("SaveKernel", push_body("alice/demo", "print(1)"));
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.body["ref"], "alice/demo");
    EXPECT_EQ(first.body["versionNumber"], 1);
    EXPECT_FALSE(first.body.contains("error"));  // "" is left out, as Kaggle does
    EXPECT_EQ(first.body["url"], "https://www.kaggle.com/code/alice/demo");
    Answer second = rpc("SaveKernel", push_body("alice/demo", "print(2)"));
    EXPECT_EQ(second.body["versionNumber"], 2);

    Json state = fake().state();
    EXPECT_EQ(state["kernels"]["alice/demo"]["version"], 2);
    // The state shows the latest push, so the text of version 1 is no longer found here.
    EXPECT_EQ(state["kernels"]["alice/demo"]["push"]["text"], "print(2)");

    // Reading a kernel takes owner and name apart, and the blob's slug comes back without the
    // owner, while SaveKernel takes and returns the joined ref.
    Answer pulled = rpc("GetKernel", {{"userName", "alice"}, {"kernelSlug", "demo"}});
    ASSERT_EQ(pulled.status, 200);
    EXPECT_EQ(pulled.body["blob"]["source"], "print(2)");
    EXPECT_EQ(pulled.body["blob"]["slug"], "demo");
    EXPECT_EQ(pulled.body["metadata"]["title"], "My Demo");
    EXPECT_EQ(pulled.body["metadata"]["machineShape"], "NvidiaTeslaT4");
    EXPECT_EQ(pulled.body["metadata"]["datasetDataSources"], Json::array({"alice/iris"}));
    EXPECT_EQ(pulled.body["metadata"]["currentVersionNumber"], 2);
}

TEST_F(Fake, PushWithoutOwnerOrSlugNamesTheKernelForTheUser) {
    start();
    // A slug without an owner is placed under the authenticated user. With no slug at all the name
    // is made from the title, in lower case with a hyphen for the space: "Two Words" becomes
    // "two-words".
    EXPECT_EQ(rpc("SaveKernel", {{"slug", "solo"}, {"text", "x"}}).body["ref"], "alice/solo");
    EXPECT_EQ(rpc("SaveKernel", {{"newTitle", "Two Words"}, {"text", "x"}}).body["ref"],
              "alice/two-words");
}

TEST_F(Fake, ScriptedPushAnswersRefuseOrWarnInTurn) {
    // Each SaveKernel takes the next entry of the "push" script. An entry with "error" refuses the
    // push and stores nothing, while one with invalid sources lets it through and adds the warning
    // to the answer.
    start(Json{{"push", Json::array({Json{{"error", "Notebook not found"}},
                                     Json{{"invalidDatasetSources", {"alice/missing"}}}})}});
    Answer refused = rpc("SaveKernel", push_body("alice/demo", "a"));
    // A refused push still has HTTP status 200, so a client has to read "error" to notice it.
    EXPECT_EQ(refused.status, 200);
    EXPECT_EQ(refused.body["error"], "Notebook not found");
    EXPECT_FALSE(fake().state()["kernels"].contains("alice/demo"));

    Answer warned = rpc("SaveKernel", push_body("alice/demo", "b"));
    EXPECT_FALSE(warned.body.contains("error"));
    // Version 1 shows that the refused push used up no version number.
    EXPECT_EQ(warned.body["versionNumber"], 1);
    EXPECT_EQ(warned.body["invalidDatasetSources"], Json::array({"alice/missing"}));
    // The last scripted answer repeats.
    EXPECT_EQ(rpc("SaveKernel", push_body("alice/demo", "c")).body["invalidDatasetSources"],
              Json::array({"alice/missing"}));
}

TEST_F(Fake, ListsKernelsByGroupSearchAndPage) {
    // The hidden kernel appears in none of the lists expected below, not even in its own user's.
    start(Json{{"kernels",
                {{"alice/mnist-train", {{"metadata", {{"title", "MNIST training"}}}}},
                 {"bob/titanic", {{"metadata", {{"title", "Titanic EDA"}}}}},
                 {"alice/secret", {{"hidden", true}}}}}});
    // The pushed kernel is expected after the scripted ones, and its title is "My Demo", so
    // neither search in the table matches it.
    rpc("SaveKernel", push_body("alice/fresh", "x"));
    struct Case {
        const char* name;
        Json body;
        std::vector<std::string> refs;
        std::string next;
    };
    // Three kernels are visible to everyone, so a page size of 2 gives two refs and then one. The
    // second page can be reached by number or by the token from the first, with the same result.
    // Without a group the list is empty, so the other rows all name one.
    const std::vector<Case> cases = {
        {"unset group", Json::object(), {}, ""},
        {"everyone",
         {{"group", "EVERYONE"}},
         {"alice/mnist-train", "bob/titanic", "alice/fresh"},
         ""},
        {"mine", {{"group", "PROFILE"}}, {"alice/mnist-train", "alice/fresh"}, ""},
        {"of a user", {{"user", "bob"}, {"group", "EVERYONE"}}, {"bob/titanic"}, ""},
        {"search any case",
         {{"search", "mnist"}, {"group", "EVERYONE"}},
         {"alice/mnist-train"},
         ""},
        {"search by ref", {{"search", "TITANIC"}, {"group", "EVERYONE"}}, {"bob/titanic"}, ""},
        {"first page",
         {{"pageSize", 2}, {"group", "EVERYONE"}},
         {"alice/mnist-train", "bob/titanic"},
         "2"},
        {"second page", {{"pageSize", 2}, {"page", 2}, {"group", "EVERYONE"}}, {"alice/fresh"}, ""},
        {"by token",
         {{"pageSize", 2}, {"pageToken", "2"}, {"group", "EVERYONE"}},
         {"alice/fresh"},
         ""},
    };
    for (const auto& c : cases) {
        Answer a = rpc("ListKernels", c.body);
        ASSERT_EQ(a.status, 200) << c.name;
        std::vector<std::string> refs;
        for (const auto& k : a.body["kernels"]) refs.push_back(k["ref"]);
        EXPECT_EQ(refs, c.refs) << c.name;
        // value() turns a missing token into "", so the last page can be compared in the same way
        // as the others.
        EXPECT_EQ(a.body.value("nextPageToken", ""), c.next) << c.name;
        // The last page leaves the token out rather than sending "".
        EXPECT_EQ(a.body.contains("nextPageToken"), !c.next.empty()) << c.name;
    }
    Answer first = rpc("ListKernels", {{"search", "mnist"}, {"group", "EVERYONE"}});
    EXPECT_EQ(first.body["kernels"][0]["title"], "MNIST training");
    EXPECT_EQ(first.body["kernels"][0]["author"], "alice");
    // A page token that is not a number is a bad request, not a silent return to the first page.
    EXPECT_EQ(rpc("ListKernels", {{"pageToken", "x"}, {"group", "EVERYONE"}}).status, 400);
}

TEST_F(Fake, UnknownKernelsAreRefusedLikeThePermissionCheck) {
    start();
    // The owner is the caller, so the refusal comes from the kernel's absence and not from
    // somebody else's ownership.
    const Json ref = {{"userName", "alice"}, {"kernelSlug", "ghost"}};
    for (const char* method :
         {"GetKernelSessionStatus", "ListKernelSessionOutput", "GetKernel", "ListKernelFiles"}) {
        Answer a = rpc(method, ref);
        EXPECT_EQ(a.status, 403) << method;
        EXPECT_EQ(a.body["code"], 403) << method;
    }
    // The log stream refuses an unknown kernel in the same way as the RPCs do.
    EXPECT_EQ(stream("alice/ghost").status, 403);
    // 404 is the answer for a method that does not exist, which keeps it apart from a missing
    // kernel's 403.
    EXPECT_EQ(rpc("NoSuchMethod").status, 404);
}

// --- Run states ---------------------------------------------------------------------------------

TEST_F(Fake, EachStatusCallTakesTheNextStateAndTheLastRepeats) {
    // An empty string scripts an answer with no fields at all. Other strings are sent exactly as
    // written, with or without the prefix and in either case, so a client's parsing can be tried
    // on each spelling. An object can carry its own failure message.
    Json statuses = Json::array({"", "QUEUED", "KERNEL_WORKER_STATUS_RUNNING", "running",
                                 Json{{"status", "ERROR"}, {"failureMessage", "boom"}}});
    start(Json{{"kernels", {{"alice/demo", {{"statuses", statuses}}}}}});
    // Six answers are expected from five scripted states: the sixth call finds the script at its
    // end and gets the error again.
    const std::vector<Json> expected = {
        Json::object(),
        {{"status", "QUEUED"}},
        {{"status", "KERNEL_WORKER_STATUS_RUNNING"}},
        {{"status", "running"}},
        {{"status", "ERROR"}, {"failureMessage", "boom"}},
        {{"status", "ERROR"}, {"failureMessage", "boom"}},
    };
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(status_of("alice", "demo"), expected[i]) << "call " << i;
}

TEST_F(Fake, ErrorStatesCarryTheKernelsFailureMessage) {
    // These two fields belong to the kernel, not to a state. The duration goes out with both
    // states, but the failure message only with the error, and the prefixed spelling counts as an
    // error too.
    start(Json{{"kernels",
                {{"alice/demo",
                  {{"statuses", {"RUNNING", "KERNEL_WORKER_STATUS_ERROR"}},
                   {"failureMessage", "CUDA out of memory"},
                   {"runningDuration", "12.5s"}}}}}});
    EXPECT_EQ(status_of("alice", "demo"),
              (Json{{"status", "RUNNING"}, {"runningDuration", "12.5s"}}));
    EXPECT_EQ(status_of("alice", "demo"), (Json{{"status", "KERNEL_WORKER_STATUS_ERROR"},
                                                {"failureMessage", "CUDA out of memory"},
                                                {"runningDuration", "12.5s"}}));
}

TEST_F(Fake, APushStartsTheRunAgainWithTheEmptyAnswer) {
    // kernel_defaults supplies the script for a kernel that the scenario does not list and that
    // first comes into being by a push.
    start(Json{{"kernel_defaults", {{"statuses", {"", "RUNNING", "COMPLETE"}}}}});
    rpc("SaveKernel", push_body("alice/new", "x"));
    EXPECT_EQ(status_of("alice", "new"), Json::object());
    EXPECT_EQ(status_of("alice", "new")["status"], "RUNNING");
    EXPECT_EQ(status_of("alice", "new")["status"], "COMPLETE");
    rpc("SaveKernel", push_body("alice/new", "y"));
    // The run had reached COMPLETE. The second push rewinds the script to its first state, so a
    // client sees a fresh run rather than the old result.
    EXPECT_EQ(status_of("alice", "new"), Json::object());
}

TEST_F(Fake, DefaultRunOfAPushedKernel) {
    // With no script at all, a pushed kernel goes through an empty answer and RUNNING to COMPLETE,
    // then stays there. A test that waits for a run to end therefore needs three status calls.
    start();
    rpc("SaveKernel", push_body("alice/plain", "x"));
    std::vector<Json> seen;
    for (int i = 0; i < 4; ++i) seen.push_back(status_of("alice", "plain"));
    EXPECT_EQ(seen, (std::vector<Json>{Json::object(),
                                       {{"status", "RUNNING"}},
                                       {{"status", "COMPLETE"}},
                                       {{"status", "COMPLETE"}}}));
}

TEST_F(Fake, CancelTurnsTheRunToItsCancelStates) {
    // Two kernels with different session ids: one accepts the cancel and moves to its cancel
    // states, the other is scripted to refuse with a message.
    start(Json{{"kernels",
                {{"alice/demo",
                  {{"statuses", {"RUNNING"}},
                   {"kernelSessionId", 4711},
                   {"cancel_statuses", {"CANCEL_REQUESTED", "cancelAcknowledged"}}}},
                 {"alice/stuck", {{"kernelSessionId", 99}, {"cancel_error", "too late"}}}}}});
    // The whole answer is compared, which shows that the session id is part of it. The cancel call
    // below names the run by this id alone, without owner or slug.
    EXPECT_EQ(status_of("alice", "demo"), (Json{{"status", "RUNNING"}, {"kernelSessionId", 4711}}));
    Answer cancel = rpc("CancelKernelSession", {{"kernelSessionId", 4711}});
    ASSERT_EQ(cancel.status, 200);
    EXPECT_FALSE(cancel.body.contains("errorMessage"));
    // The cancel swaps the script: later calls walk the cancel states from their start, and the
    // last one repeats like any other.
    EXPECT_EQ(status_of("alice", "demo")["status"], "CANCEL_REQUESTED");
    EXPECT_EQ(status_of("alice", "demo")["status"], "cancelAcknowledged");
    EXPECT_EQ(status_of("alice", "demo")["status"], "cancelAcknowledged");

    EXPECT_EQ(rpc("CancelKernelSession", {{"kernelSessionId", 99}}).body["errorMessage"],
              "too late");
    EXPECT_NE(rpc("CancelKernelSession", {{"kernelSessionId", 1}}).body["errorMessage"], "");
}

// --- Logs ---------------------------------------------------------------------------------------

Json log_kernel(Json extra = Json::object()) {
    // The four entries cover the forms a scripted log line can take: text without a line end, text
    // with one, a complete event object, and a raw payload that is sent as it stands.
    Json kernel = {{"statuses", {"RUNNING", "COMPLETE"}},
                   {"logs",
                    {"[ostrel] cell tracker ready  10:00:01", "step 1\n",
                     Json{{"stream_name", "stderr"}, {"time", 2.5}, {"data", "warn\n"}},
                     Json{{"raw", "not json"}}}}};
    // Keys in extra replace those set above, so a test can change one setting and keep the rest.
    for (const auto& [k, v] : extra.items()) kernel[k] = v;
    return Json{{"kernels", {{"alice/demo", kernel}}}};
}

TEST_F(Fake, StreamSendsEveryEventThenTheSentinel) {
    start(log_kernel());
    Stream s = stream("alice/demo");
    EXPECT_TRUE(s.complete);
    EXPECT_EQ(s.status, 200);
    EXPECT_EQ(s.content_type, "text/event-stream");
    // Four scripted entries plus the closing sentinel.
    ASSERT_EQ(s.payloads.size(), 5u);
    Json first = Json::parse(s.payloads[0]);
    // A plain string becomes a stdout event with a time filled in and a line end added when it
    // lacks one.
    EXPECT_EQ(first["stream_name"], "stdout");
    EXPECT_EQ(first["data"], "[ostrel] cell tracker ready  10:00:01\n");
    EXPECT_TRUE(first["time"].is_number());
    EXPECT_EQ(Json::parse(s.payloads[1])["data"], "step 1\n");  // no second line end
    EXPECT_EQ(Json::parse(s.payloads[2]),
              (Json{{"stream_name", "stderr"}, {"time", 2.5}, {"data", "warn\n"}}));
    // The raw entry gets no JSON wrapping, so a client can be tested on a payload it cannot parse.
    EXPECT_EQ(s.payloads[3], "not json");
    EXPECT_EQ(s.payloads[4], "END_OF_LOG");
}

TEST_F(Fake, AttachmentsAreCutOrShortenedAsScriptedAndReplayFromTheStart) {
    // One entry is used for each connection. A number, or "events" alone, sends that many events
    // and then breaks the transfer; "end" closes it properly with the sentinel; "status" answers
    // with that HTTP code instead of a log.
    Json attachments = Json::array(
        {2, Json{{"events", 0}, {"end", true}}, Json{{"status", 503}}, Json{{"events", 1}}});
    start(log_kernel({{"log_attachments", attachments}}));
    Stream cut = stream("alice/demo");
    EXPECT_FALSE(cut.complete);  // the connection closed mid-transfer
    ASSERT_EQ(cut.payloads.size(), 2u);
    EXPECT_EQ(Json::parse(cut.payloads[0])["data"], "[ostrel] cell tracker ready  10:00:01\n");

    // A proper end with no events before it: complete is true and only the sentinel arrives,
    // unlike the cut above, which delivers events but no sentinel.
    Stream queued = stream("alice/demo");
    EXPECT_TRUE(queued.complete);
    EXPECT_EQ(queued.payloads, (std::vector<std::string>{"END_OF_LOG"}));

    EXPECT_EQ(stream("alice/demo").status, 503);

    // The new connection begins at the first event again, not where the earlier one broke off. A
    // client that reconnects has to skip what it has already shown.
    Stream one = stream("alice/demo");
    EXPECT_FALSE(one.complete);
    ASSERT_EQ(one.payloads.size(), 1u);
    EXPECT_EQ(Json::parse(one.payloads[0])["data"], "[ostrel] cell tracker ready  10:00:01\n");

    // Past the script: the whole log again, from its first event.
    Stream full = stream("alice/demo");
    EXPECT_TRUE(full.complete);
    EXPECT_EQ(full.payloads.size(), 5u);
    // All five attachments are recorded, including the one answered with 503.
    EXPECT_EQ(fake().requests("logs").size(), 5u);
}

TEST_F(Fake, StoredFormIsAJsonArrayOfTheEvents) {
    start(log_kernel({{"log_form", "stored"}}));
    Stream s = stream("alice/demo");
    EXPECT_TRUE(s.complete);
    EXPECT_EQ(s.content_type, "application/json");
    // The body is read from raw, because this form has no "data: " frames for stream() to split
    // into payloads.
    Json doc = Json::parse(s.raw);
    ASSERT_TRUE(doc.is_array());
    ASSERT_EQ(doc.size(), 3u);  // the raw payload has no stored form
    EXPECT_EQ(doc[1]["data"], "step 1\n");
    // The layout is checked as text as well: the array opens directly with an event, and each
    // following one starts a new line with its comma in front. A parsed document could not show
    // this.
    EXPECT_EQ(s.raw.rfind("[{", 0), 0u);
    EXPECT_NE(s.raw.find("\n,{"), std::string::npos);
}

TEST_F(Fake, AutoFormFollowsTheLastAnsweredState) {
    // The form is chosen by the state that was last given out, so the status calls below are made
    // for their effect on the simulator and their answers are dropped.
    start(log_kernel({{"log_form", "auto"}}));
    status_of("alice", "demo");  // RUNNING
    EXPECT_EQ(stream("alice/demo").content_type, "text/event-stream");
    status_of("alice", "demo");  // COMPLETE
    EXPECT_EQ(stream("alice/demo").content_type, "application/json");
}

TEST_F(Fake, WholeLogComesWithTheOutputListing) {
    start(log_kernel());
    Answer a = rpc("ListKernelSessionOutput", {{"userName", "alice"}, {"kernelSlug", "demo"}});
    ASSERT_EQ(a.status, 200);
    // "log" is a string that itself contains JSON, which is why it is parsed a second time. It
    // holds three events, since the raw entry is left out here as well.
    Json log = Json::parse(a.body["log"].get<std::string>());
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2]["data"], "warn\n");

    // log_text takes the place of the scripted events and is passed on untouched, so a client also
    // has to cope with a log that is not JSON.
    start(log_kernel({{"log_text", "plain text log\n"}}));
    EXPECT_EQ(
        rpc("ListKernelSessionOutput", {{"userName", "alice"}, {"kernelSlug", "demo"}}).body["log"],
        "plain text log\n");
}

// --- Outputs ------------------------------------------------------------------------------------

TEST_F(Fake, OutputsComeOnPagesFromItsOwnStorage) {
    const Json progress = {
        {"cells", {{{"cell", 1}, {"elapsed", 0.4}, {"ts", "10:00:02"}, {"status", "done"}}}}};
    // The outputs take their bytes from text, from a JSON value, or from a bare size for which
    // content is generated. The fourth is listed like the others, but its download fails with 404.
    start(Json{{"kernels",
                {{"alice/demo",
                  {{"outputs",
                    {{{"name", "result.csv"}, {"content", "a,b\n1,2\n"}},
                     {{"name", "_ostrel_progress.json"}, {"json", progress}},
                     {{"name", "model/weights.bin"}, {"size", 100000}},
                     {{"name", "gone.txt"}, {"content", "x"}, {"status", 404}}}},
                   {"output_page_size", 3}}}}}});
    std::vector<Json> files;
    std::string token;
    int pages = 0;
    // The request asks for 20 files, yet the scripted page size of 3 is smaller and wins, so four
    // files come as 3 + 1 on two pages. The limit of 10 keeps a token that never ends from hanging
    // the test.
    do {
        Json body = {{"userName", "alice"}, {"kernelSlug", "demo"}, {"pageSize", 20}};
        if (!token.empty()) body["pageToken"] = token;
        Answer page = rpc("ListKernelSessionOutput", body);
        ASSERT_EQ(page.status, 200);
        for (const auto& f : page.body["files"]) files.push_back(f);
        token = page.body.value("nextPageToken", "");
        ++pages;
    } while (!token.empty() && pages < 10);
    EXPECT_EQ(pages, 2);
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[1]["fileName"], "_ostrel_progress.json");

    // Fetched without credentials, as signed storage URLs are.
    Answer csv = get(files[0]["url"]);
    EXPECT_EQ(csv.status, 200);
    EXPECT_EQ(csv.text, "a,b\n1,2\n");
    EXPECT_EQ(Json::parse(get(files[1]["url"]).text), progress);
    Answer big = get(files[2]["url"]);
    ASSERT_EQ(big.text.size(), 100000u);
    // Generated content repeats the alphabet: byte 25 is 'z' and byte 26 is 'a' again. Offsets
    // 65535 and 65536 lie on either side of 64 KiB, so a block lost or repeated there would show
    // ('p', then 'q').
    for (std::size_t at : {0u, 25u, 26u, 65535u, 65536u, 99999u})
        EXPECT_EQ(big.text[at], 'a' + static_cast<char>(at % 26)) << "byte " << at;
    EXPECT_EQ(get(files[3]["url"]).status, 404);
    // get() sends no credentials by default, and the record confirms that storage served the file
    // without them.
    EXPECT_EQ(fake().requests("storage").at(0)["auth"], "none");

    // A smaller page asked for wins over the scripted size.
    Answer small = rpc("ListKernelSessionOutput",
                       {{"userName", "alice"}, {"kernelSlug", "demo"}, {"pageSize", 1}});
    EXPECT_EQ(small.body["files"].size(), 1u);
    EXPECT_EQ(small.body["nextPageToken"], "1");
}

TEST_F(Fake, KernelFilesListTheScriptedFilesOrTheOutputs) {
    // Kernel "a" scripts its file list, while "b" has only outputs, which then stand in as its
    // files.
    start(Json{
        {"kernels",
         {{"alice/a", {{"files", {{{"name", "a.ipynb"}, {"size", 12}}}}}},
          {"alice/b",
           {{"outputs",
             {{{"name", "x.txt"}, {"content", "xyz"}}, {{"name", "y.bin"}, {"size", 7}}}}}}}}});
    Answer a = rpc("ListKernelFiles", {{"userName", "alice"}, {"kernelSlug", "a"}});
    EXPECT_EQ(a.body["files"], (Json{{{"name", "a.ipynb"}, {"size", 12}}}));
    Answer b =
        rpc("ListKernelFiles", {{"userName", "alice"}, {"kernelSlug", "b"}, {"pageSize", 1}});
    ASSERT_EQ(b.body["files"].size(), 1u);
    EXPECT_EQ(b.body["files"][0]["name"], "x.txt");
    // No size was scripted for x.txt: 3 is the length of its content "xyz".
    EXPECT_EQ(b.body["files"][0]["size"], 3);
    EXPECT_EQ(b.body["nextPageToken"], "1");
}

TEST_F(Fake, QuotaDefaultsToDurationsInTheServiceForm) {
    start();
    Answer a = rpc("GetAcceleratorQuotaStatistics");
    ASSERT_EQ(a.status, 200);
    // Durations are text in seconds with an "s" at the end. The fraction has three digits when
    // there is one (151.500s) and is left out for whole seconds (108000s).
    EXPECT_EQ(a.body["gpuQuota"]["timeUsed"], "151.500s");
    EXPECT_EQ(a.body["gpuQuota"]["totalTimeAllowed"], "108000s");
    EXPECT_TRUE(a.body.contains("quotaRefreshTime"));

    // A scripted quota replaces the default as a whole: the allowed time and the refresh time are
    // gone from the answer, not filled in.
    start(Json{{"quota", {{"gpuQuota", {{"timeUsed", "0s"}}}}}});
    EXPECT_EQ(rpc("GetAcceleratorQuotaStatistics").body,
              (Json{{"gpuQuota", {{"timeUsed", "0s"}}}}));
}

}  // namespace
// Two switches give answers the shapes real ones sometimes have: defaults sent, int64 as text.
TEST_F(Fake, AnswersCanCarryDefaultsAndInt64AsText) {
    start(Json{{"kernels", {{"alice/demo", {{"outputs", {{{"name", "a.csv"}, {"size", 12}}}}}}}}});
    const Json ref = {{"userName", "alice"}, {"kernelSlug", "demo"}};
    Answer plain = rpc("SaveKernel", push_body("alice/demo", "x"));
    EXPECT_FALSE(plain.body.contains("error"));
    EXPECT_EQ(plain.body["versionNumber"], 1);

    // The switches are set on the running simulator, and what it holds is kept: the next push
    // counts on to version 2, and the scripted output is still listed.
    fake().set_scenario(Json{{"send_defaults", true}, {"int64_as_strings", true}}, true);
    Answer pushed = rpc("SaveKernel", push_body("alice/demo", "y"));
    EXPECT_EQ(pushed.body["error"], "");
    // The version is now text, so a client that reads only JSON numbers would fail on it. The
    // kernel id and the file size change in the same way.
    EXPECT_EQ(pushed.body["versionNumber"], "2");
    EXPECT_TRUE(pushed.body["kernelId"].is_string());
    Answer files = rpc("ListKernelFiles", ref);
    EXPECT_EQ(files.body["files"][0]["size"], "12");
    // The empty token is now sent, so its mere presence does not mean that another page follows.
    EXPECT_EQ(files.body["nextPageToken"], "");
}

}  // namespace fktest
