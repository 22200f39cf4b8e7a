/*
 * Puts GTK 3 dialogs behind the page's "open", "save" and "message" commands. A request arrives as
 * JSON, the decoders turn it into an options struct, and the command builds and shows a dialog
 * from that struct, then returns without waiting for the user. The reply travels in a `Pending`
 * record tied to the dialog's "response" signal, whose handler resolves it later and releases the
 * dialog. Dialogs share no state here, so each carries what its answer needs.
 */
#include "shell/plugins/dialog.hpp"

#include <gtk/gtk.h>

#include <cctype>
#include <filesystem>

#include "plugins/command_table.hpp"

namespace shell {
namespace {

using plugins::Runs;

struct Filter {
  std::string name;
  // Written without the dot, as "mp4": `any_case_pattern` puts "*." in front, so ".mp4" would
  // become a pattern with two dots.
  std::vector<std::string> extensions;
};
struct OpenOptions {
  bool multiple;
  bool directory;
  std::vector<Filter> filters;
  // May name a folder or a file; `start_at` tells them apart by looking at the disk.
  std::optional<std::string> default_path;
  std::optional<std::string> title;
};
struct SaveOptions {
  std::vector<Filter> filters;
  std::optional<std::string> default_path;
  std::optional<std::string> title;
};
enum class MessageKind { info, warning, error };
struct MessageOptions {
  std::string message;
  std::optional<std::string> title;
  MessageKind kind;
};

}  // namespace

template <>
struct Decoder<Filter> {
  static Filter decode(const Json& value) {
    const RecordReader record(value, "DialogFilter");
    return {record.required<std::string>("name"),
            record.required<std::vector<std::string>>("extensions")};
  }
};
template <>
struct Decoder<OpenOptions> {
  static OpenOptions decode(const Json& value) {
    const RecordReader record(value, "OpenDialogOptions");
    // The values fill the struct by position, so their order must follow the field order. Swapping
    // `multiple` and `directory` would still compile.
    return {record.optional<bool>("multiple").value_or(false),
            record.optional<bool>("directory").value_or(false),
            record.optional<std::vector<Filter>>("filters").value_or(std::vector<Filter>{}),
            record.optional<std::string>("defaultPath"), record.optional<std::string>("title")};
  }
};
template <>
struct Decoder<SaveOptions> {
  static SaveOptions decode(const Json& value) {
    const RecordReader record(value, "SaveDialogOptions");
    return {record.optional<std::vector<Filter>>("filters").value_or(std::vector<Filter>{}),
            record.optional<std::string>("defaultPath"), record.optional<std::string>("title")};
  }
};
template <>
struct Decoder<MessageKind> {
  static MessageKind decode(const Json& value) {
    const auto kind = Decoder<std::string>::decode(value);
    if (kind == "info") return MessageKind::info;
    if (kind == "warning") return MessageKind::warning;
    if (kind == "error") return MessageKind::error;
    // The match is exact and case-sensitive: "Warning" ends here, whereas a message without any
    // kind falls back to info in the decoder below.
    throw DecodeError("unknown variant `" + kind + "`, expected one of `info`, `warning`, `error`");
  }
};
template <>
struct Decoder<MessageOptions> {
  static MessageOptions decode(const Json& value) {
    const RecordReader record(value, "MessageDialogOptions");
    return {record.required<std::string>("message"), record.optional<std::string>("title"),
            record.optional<MessageKind>("kind").value_or(MessageKind::info)};
  }
};

namespace {

using ReplyPtr = std::shared_ptr<Reply>;

// The reply of a dialog on screen; the dialog's response handler owns it.
struct Pending {
  ReplyPtr reply;
  // Decides the shape of an accepted answer: an array of paths when true, even for one file, else
  // a single string.
  bool multiple = false;
};

// The record moves to the heap and GLib deletes it through the destroy callback once the signal
// connection is gone, so handlers must not free it. `handler` has to be a plain function pointer,
// because G_CALLBACK merely casts it.
template <class Handler>
void on_response(gpointer dialog, Handler handler, Pending pending) {
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(handler),
      std::make_unique<Pending>(std::move(pending)).release(),
      [](gpointer data, GClosure*) { std::unique_ptr<Pending>{static_cast<Pending*>(data)}; },
      GConnectFlags{});
}

// The window the user works in: its page asked, so it has the focus.
GtkWindow* active_window() {
  GList* windows = gtk_window_list_toplevels();
  // Stays null when no window is active; GTK then shows the dialog without a parent.
  GtkWindow* active = nullptr;
  for (GList* item = windows; item; item = item->next) {
    if (gtk_window_is_active(GTK_WINDOW(item->data))) active = GTK_WINDOW(item->data);
  }
  // Frees the list alone; the windows in it still belong to GTK.
  g_list_free(windows);
  return active;
}

// On false the reply has already been rejected, so the caller just returns. It must run before any
// widget is made, as GTK 3 cannot create a window without a display.
bool has_display(const ReplyPtr& reply) {
  if (gdk_display_get_default()) return true;
  reply->reject("dialogs need a display");
  return false;
}

// "*.mp4" that also matches "CLIP.MP4": GTK 3 patterns are case-sensitive.
std::string any_case_pattern(std::string_view extension) {
  // The loop would turn this into "*.*", which misses names without a dot such as "README".
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (const char c : extension) {
    // std::isalpha is undefined for negative values, which a plain char can hold for a non-ASCII
    // byte.
    const auto letter = static_cast<unsigned char>(c);
    if (std::isalpha(letter)) {
      // "mp4" gives "*.[mM][pP]4". The std::string is needed because adding a char to a literal
      // would move a pointer.
      pattern += std::string("[") + static_cast<char>(std::tolower(letter)) +
                 static_cast<char>(std::toupper(letter)) + "]";
    } else {
      pattern += c;
    }
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::vector<Filter>& filters) {
  for (const auto& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions)
      gtk_file_filter_add_pattern(gtk_filter, any_case_pattern(extension).c_str());
    // The chooser takes over the new filter's floating reference, so there is nothing to unref.
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
}

// Starts in the folder of `path`; a save dialog also proposes its file name.
void start_at(GtkFileChooser* chooser, const std::optional<std::string>& path, bool save) {
  if (!path || path->empty()) return;
  std::error_code error;
  const std::filesystem::path start(*path);
  // The error_code overload answers false instead of throwing when the path cannot be examined.
  if (std::filesystem::is_directory(start, error)) {
    gtk_file_chooser_set_current_folder(chooser, start.c_str());
    return;
  }
  if (std::filesystem::is_directory(start.parent_path(), error))
    gtk_file_chooser_set_current_folder(chooser, start.parent_path().c_str());
  // With "/clips/new.mp4" and an existing "/clips", a save dialog opens there and proposes
  // "new.mp4". If "/clips" is missing, the name is still proposed and GTK picks the folder. A path
  // ending in a slash has no file name to propose.
  if (save && start.has_filename())
    gtk_file_chooser_set_current_name(chooser, start.filename().c_str());
}

void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  const auto& pending = *static_cast<Pending*>(data);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  // Remains null on cancel or close, so the page sees a resolved null and not an error.
  Json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT && pending.multiple) {
    answer = Json::array();
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* file = files; file; file = file->next)
      answer.push_back(plugins::valid_utf8(static_cast<const char*>(file->data)));
    g_slist_free_full(files, g_free);
  } else if (response == GTK_RESPONSE_ACCEPT) {
    std::unique_ptr<gchar, decltype(&g_free)> file(gtk_file_chooser_get_filename(chooser), &g_free);
    // GTK returns null when the choice has no local path; the answer is then the same as a cancel.
    if (file) answer = plugins::valid_utf8(file.get());
  }
  pending.reply->resolve(answer);
  g_object_unref(dialog);  // the reference `show_chooser` handed over
}

// Shows a native chooser; its reference is released when it answers.
void show_chooser(GtkFileChooserAction action, const std::optional<std::string>& title,
                  Pending pending, const std::function<void(GtkFileChooser*)>& configure) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title ? title->c_str() : nullptr, active_window(), action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // Runs before this function returns, which is why the callers' lambdas may capture `options` by
  // reference.
  configure(GTK_FILE_CHOOSER(dialog));
  // Connected before the dialog is shown, so that no response can come without a handler.
  on_response(dialog, on_file_response, std::move(pending));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void open(const OpenOptions& options, const ReplyPtr& reply) {
  if (!has_display(reply)) return;
  const auto action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  show_chooser(action, options.title, {reply, options.multiple}, [&options](GtkFileChooser* c) {
    gtk_file_chooser_set_select_multiple(c, options.multiple);
    add_filters(c, options.filters);
    start_at(c, options.default_path, false);
  });
}

void save(const SaveOptions& options, const ReplyPtr& reply) {
  if (!has_display(reply)) return;
  show_chooser(GTK_FILE_CHOOSER_ACTION_SAVE, options.title, {reply}, [&options](GtkFileChooser* c) {
    // GTK 3 does not ask before an existing file is chosen unless this is set.
    gtk_file_chooser_set_do_overwrite_confirmation(c, TRUE);
    add_filters(c, options.filters);
    start_at(c, options.default_path, true);
  });
}

void message(const MessageOptions& options, const ReplyPtr& reply) {
  if (!has_display(reply)) return;
  const auto type = options.kind == MessageKind::error     ? GTK_MESSAGE_ERROR
                    : options.kind == MessageKind::warning ? GTK_MESSAGE_WARNING
                                                           : GTK_MESSAGE_INFO;
  // The text goes through "%s" so that a percent sign in it, as in "50% done", is not read as a
  // format.
  GtkWidget* dialog = gtk_message_dialog_new(
      active_window(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      GTK_BUTTONS_OK, "%s", options.message.c_str());
  if (options.title) gtk_window_set_title(GTK_WINDOW(dialog), options.title->c_str());
  // The unary plus turns the lambda into the function pointer that `on_response` needs. Any
  // response, the OK button or closing the window, resolves with null.
  on_response(dialog,
              +[](GtkDialog* shown, gint, gpointer data) {
                static_cast<Pending*>(data)->reply->resolve(nullptr);
                // GTK itself holds a reference to a top-level window until it is destroyed, so an
                // unref would not do here, unlike for the native chooser.
                gtk_widget_destroy(GTK_WIDGET(shown));
              },
              {reply});
  gtk_widget_show(dialog);
}

}  // namespace

std::shared_ptr<Plugin> make_dialog_plugin() {
  // All three run on the main thread, where GTK 3 calls belong, and take the reply as an argument
  // because they return before the user has answered. The type given to `record_args` must be the
  // options type of the function beside it.
  return std::make_shared<plugins::TablePlugin>("dialog", [](App&) {
    return std::vector<plugins::Command>{
        plugins::command("open", Runs::main_thread, open, plugins::record_args<OpenOptions>(),
                         plugins::kept_reply()),
        plugins::command("save", Runs::main_thread, save, plugins::record_args<SaveOptions>(),
                         plugins::kept_reply()),
        plugins::command("message", Runs::main_thread, message,
                         plugins::record_args<MessageOptions>(), plugins::kept_reply()),
    };
  });
}

}  // namespace shell
