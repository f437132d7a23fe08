// The command tree's dataset family: Kaggle datasets on the local machine and in kernels.

#include <string>

#include "cli/tree.hpp"
#include "commands/datasets.hpp"
#include "identity/identity.hpp"

namespace ostrel::cli::tree {

// The dataset group.
void declare_datasets(Group& root) {
    using namespace ostrel::commands;
    // Builds the command name once from the identity constant, so the usage examples below follow
    // a rename. Each help string copies the text of word during concatenation, so nothing refers
    // to this local after the function returns.
    const std::string word(identity::CLI_COMMAND);
    // Has to stay a reference: the commands below are added to the group that root hands back, and
    // a copied Group would collect them where root never sees them.
    Group& dataset = root.group("dataset");
    dataset.describe("Download and manage Kaggle datasets on your local machine.");
    // The struct named in call<> has to be the one whose members the bind() calls point at, since
    // dataset_search reads the parsed values from it. The same pairing holds for the other
    // commands that take arguments.
    dataset.command("search")
        .describe("Search Kaggle datasets.")
        .add(argument("query").bind(&DatasetSearchArgs::query))
        .add(option({"--limit"}).integer().shown().bind(&DatasetSearchArgs::limit))
        .call<DatasetSearchArgs>(dataset_search);
    // One command covers two sources: dataset_list gets a single boolean and chooses between the
    // Kaggle account and the local downloads by it.
    dataset.command("list")
        .describe("List your Kaggle datasets, or local downloads with --local.")
        .add(flag({"--local"})
                 .describe("List datasets already on this machine")
                 .bind(&DatasetListArgs::local))
        .call<DatasetListArgs>(dataset_list);
    // Owner and slug arrive as one value in owner_slug. No check is attached to the argument here,
    // so judging its form is left to dataset_files.
    dataset.command("files")
        .describe("List files inside a Kaggle dataset without downloading.")
        .add(argument("owner_slug").placeholder("OWNER_SLUG").bind(&DatasetFilesArgs::owner_slug))
        .call<DatasetFilesArgs>(dataset_files);
    // With the default folder, kaggle/titanic lands in <datasets_dir>/kaggle/titanic/, and --dest
    // replaces that location. The help quotes "paths set datasets_dir", which declare_frame
    // declares, so renaming that command or its key means changing this text too.
    dataset.command("pull")
        .describe("Download a dataset from Kaggle to your local machine.\n\n" + B +
                  "OWNER_SLUG is the dataset reference, e.g.  kaggle/titanic\n\n"
                  "Saves to <datasets_dir>/<owner>/<slug>/ by default.\n"
                  "Configure datasets_dir with:  " +
                  word + " paths set datasets_dir <path>")
        .add(argument("owner_slug").placeholder("OWNER_SLUG").bind(&DatasetPullArgs::owner_slug))
        .add(option({"--dest"})
                 .describe("Override local save directory")
                 .bind(&DatasetPullArgs::dest))
        .add(flag({"--no-unzip"}).describe("Keep files zipped").bind(&DatasetPullArgs::no_unzip))
        .add(flag({"--force"})
                 .describe("Download again without asking, also when already downloaded")
                 .bind(&DatasetPullArgs::force))
        .call<DatasetPullArgs>(dataset_pull);
    // Without --files only the index entry goes and the data stays on disk. The second name in the
    // flag, remove_files, matches the bound field, as --files alone would not.
    dataset.command("remove")
        .describe("Remove a dataset from the local index (optionally delete files too).")
        .add(argument("owner_slug").placeholder("OWNER_SLUG").bind(&DatasetRemoveArgs::owner_slug))
        .add(flag({"--files", "remove_files"})
                 .describe("Also delete the local files (not just the index entry)")
                 .bind(&DatasetRemoveArgs::remove_files))
        .call<DatasetRemoveArgs>(dataset_remove);

    // The path rule demands something that exists and is not a plain file, so a mistyped folder is
    // turned away before dataset_upload runs. The slug decides the mount point: ./data/train-csv
    // without --name becomes train-csv and appears at /kaggle/input/train-csv/, while --name
    // my-training-data moves it to /kaggle/input/my-training-data/.
    dataset.command("upload")
        .describe("Upload a local folder as a private Kaggle dataset.\n\n" + B +
                  "The folder's files become available to any of your kernels at:\n"
                  "  /kaggle/input/<slug>/\n\n" +
                  B +
                  "Examples:\n"
                  "  " +
                  word +
                  " dataset upload ./data/train-csv --name my-training-data\n"
                  "  " +
                  word + " dataset upload ./data/train-csv --update   # re-upload a new version")
        .add(argument("path")
                 .path(PathRule{.exists = true, .file_okay = false})
                 .bind(&DatasetUploadArgs::path))
        .add(option({"--name"})
                 .describe("Kaggle dataset slug  (default: folder name)")
                 .bind(&DatasetUploadArgs::name))
        .add(option({"--title"}).describe("Human-readable title").bind(&DatasetUploadArgs::title))
        .add(flag({"--update"})
                 .describe("Create a new version if dataset already exists")
                 .bind(&DatasetUploadArgs::update))
        .add(option({"--message"})
                 .placeholder("TEXT")
                 .describe("Version note recorded on Kaggle for this upload")
                 .bind(&DatasetUploadArgs::message))
        .call<DatasetUploadArgs>(dataset_upload);
    // Belongs between upload and attach: upload a folder, repeat this until it reports ready, then
    // attach. Any word other than ready or missing means waiting, not failure, so a script should
    // loop on it instead of stopping.
    dataset.command("status")
        .describe("Ask Kaggle whether a dataset is ready to use.\n\n" + B +
                  "An upload with subfolders arrives as archives, and Kaggle unpacks them on\n"
                  "its own schedule.  Attach before that finishes and the kernel mounts a\n"
                  "half-unpacked dataset.  This is the \"is it done yet?\" check:\n"
                  "  ready       safe to attach and run\n"
                  "  missing     not visible to this account (deleted, or someone else's)\n"
                  "  (anything else is Kaggle still working; check again in a minute)")
        .add(argument("ref").bind(&DatasetStatusArgs::ref))
        .call<DatasetStatusArgs>(dataset_status_cmd);
    // By the help text, --no-verify drops just the second check, the one that needs Kaggle; the
    // syntax check still applies. That is what lets a dataset be attached before its upload. The
    // --dir option comes from the dir_option helper that the kernel commands use as well, with its
    // own description passed in.
    dataset.command("attach")
        .describe("Add a dataset to a kernel so it's available at /kaggle/input/<slug>/.\n\n" + B +
                  "DATASET_REF is  owner/slug, e.g.  tessaly/my-training-data\n"
                  "A version suffix is accepted too:  tessaly/my-training-data/versions/3\n\n" +
                  B +
                  "The ref is checked twice before it is written into kernel-metadata.json \u2014\n"
                  "once for syntax, then once against Kaggle \u2014 because a typo here does not\n"
                  "fail here.  It fails much later, as a push rejected for an unknown data\n"
                  "source, or as a notebook reading a directory that was never mounted.\n\n" +
                  B +
                  "Examples:\n"
                  "  " +
                  word +
                  " dataset attach tessaly/my-training-data\n"
                  "  " +
                  word +
                  " dataset attach tessaly/my-training-data --dir ./my-project\n"
                  "  " +
                  word + " dataset attach tessaly/not-uploaded-yet --no-verify")
        .add(argument("dataset_ref")
                 .placeholder("DATASET_REF")
                 .bind(&DatasetAttachArgs::dataset_ref))
        .add(dir_option(&DatasetAttachArgs::folder,
                        "Kernel project folder containing kernel-metadata.json"))
        .add(flag({"--no-verify", "no_verify"})
                 .describe(
                     "Skip the Kaggle existence check (offline, or a dataset that is about to be "
                     "uploaded)")
                 .bind(&DatasetAttachArgs::no_verify))
        .call<DatasetAttachArgs>(dataset_attach);
    // Takes the same reference and project folder as attach, but has no --no-verify, so there is
    // no switch here for a Kaggle lookup.
    dataset.command("detach")
        .describe("Remove a dataset from a kernel's dataset_sources.")
        .add(argument("dataset_ref")
                 .placeholder("DATASET_REF")
                 .bind(&DatasetDetachArgs::dataset_ref))
        .add(dir_option(&DatasetDetachArgs::folder, "Kernel project folder"))
        .call<DatasetDetachArgs>(dataset_detach);
    // Reads from the kernel's side: it takes a project folder and no dataset reference. Compare
    // "list --local", which shows downloads, and "uploads", which shows folders sent to Kaggle.
    dataset.command("sources")
        .describe("List datasets currently attached to a kernel.")
        .add(dir_option(&DatasetSourcesArgs::folder, "Kernel project folder"))
        .call<DatasetSourcesArgs>(dataset_sources);
    // Nothing is bound, so call() is used without an argument struct and dataset_uploads runs with
    // no parsed values.
    dataset.command("uploads")
        .describe("List local folders previously uploaded as private Kaggle datasets.")
        .call(dataset_uploads);
}

}  // namespace ostrel::cli::tree
