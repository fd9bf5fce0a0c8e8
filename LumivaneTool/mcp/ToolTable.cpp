/*
 * Holds the fixed list of tools that the MCP server offers, with the texts an agent reads to
 * choose and call one, and turns that list and the tools' answers into JSON. The list is built on
 * the first call of toolTable and does not change afterwards; findTool searches it and hands out
 * pointers into it. The to_json overloads are not called by name: assigning a struct to a JSON
 * value makes nlohmann find the overload for its type, so a list result pulls in its descriptors,
 * each descriptor its schema and annotations, and each schema its properties. Answers take the
 * same path from result to content blocks.
 */
#include "mcp/ToolTable.hpp"

#include "engine/QueryNotes.hpp"

// Wraps one string as a complete tool answer with a single content block. A refusal goes through
// here too, with isError true, because a tool that declines a call still answers with a result.
// For example, text("no such device", true) is written as {"content":[{"type":"text","text":"no
// such device"}],"isError":true}.
ToolsCallResult ToolsCallResult::text(std::string text, bool isError) {
    // The literal "text" is the block's type and the moved parameter is its content; swapping the
    // two would still compile. The inner braces make a list of exactly one block. The parameter is
    // taken by value, so moving it saves a second copy of what can be a long answer, and it must
    // not be read after this line.
    return ToolsCallResult{{ContentBlock{"text", std::move(text)}}, isError};
}

// The schema shared by the tools that take no arguments, such as list_devices and stop_capture. It
// still has to be an object schema, since a tool's arguments are sent as a JSON object; it is
// written as {"type":"object","properties":{}}.
const InputSchema& emptySchema() {
    // The empty braces give no properties, which still appear in the JSON as {}, while
    // std::nullopt leaves the "required" key out altogether. Being a function-local static, it is
    // built on the first call, and the language makes that happen once even when several threads
    // arrive together.
    static const InputSchema schema{"object", {}, std::nullopt};
    // toolTable calls this while its own static is being built. That works whichever function runs
    // first, because this one builds its schema on demand; it must therefore never call toolTable
    // itself, which would enter that initialisation a second time.
    return schema;
}

// Builds the table on the first call and returns a view of the same elements every time, so
// pointers and references into it hold until the program exits. Each property name in a schema is
// also a field of RPCRequest::Params::Arguments, the "integer" ones being int64_t there; a new
// argument needs both, or the tool has nowhere to read it from. Each name under `required` must
// match a property of the same schema, as "query" does in search_logs. The search_logs description
// is joined at run time, with QueryNotes::rules in the middle, so a change to those rules reaches
// the agent's text as well.
std::span<const ToolDescriptor> toolTable() {
    // The descriptions' raw strings add up to more excess width than clang-format's layout
    // penalty holds, and it then lays the whole table out anew: the table keeps its hand layout.
    // clang-format off
    static const std::vector<ToolDescriptor> table{
        ToolDescriptor{
            "list_devices",
            R"~(Lists the log sources this computer offers: the computer itself ('local'), its booted simulators, and the iPhones and iPads it knows. Returns {devices, notes}. Each device has an id, a name, a type, a status, and `capturable`: true means start_capture can capture it now when given its id as deviceId; false comes with a `reason` (not connected by USB, go-ios missing). `notes` says what is missing altogether — no `xcrun simctl` means no simulators — and how many simulators are shut down. Call this first to find the deviceId for start_capture. An iPhone or iPad must be connected by USB cable and trust this computer; one on Wi-Fi cannot be captured.)~",
            emptySchema(),
            "List log sources",
            ToolAnnotations{
                .readOnlyHint = true, .destructiveHint = false, .idempotentHint = true, .openWorldHint = false},
        },
        ToolDescriptor{
            "start_capture",
            R"~(Begins capturing a log into this server's index so search_logs can query it: this computer's journal by default, or — with deviceId from list_devices — a booted simulator's or that of an iPhone or iPad connected by USB. You choose the source; nothing is picked for you, and only that source is captured. One source at a time: asking for another one stops the running capture and EMPTIES the index. Idempotent — safe to call if already running on the same source (a second call just re-applies the cap; asked for this computer at another level, it restarts this computer's capture at that level and keeps the rows stored so far, and `level` and `note` say so). Call this before search_logs when nothing is being captured yet. Returns the capture status: `capturing`, `deviceId` and `source` say what is really being captured, `processes` lists every process this server runs for it, and when the source could not be started `note` says why (no journal to read, unknown id, simulator shut down, device not connected, locked or not trusted, go-ios or `xcrun simctl` missing) — in the cases known before anything was changed, the running capture goes on. Set level='debug' when you're chasing a program's debug/info journal messages (default 'info' skips debug noise). The index is size-capped (default ~1 GB) and purges the OLDEST logs when full; if you plan a long-running or high-volume investigation, pass a larger maxSizeMB so early logs aren't lost.)~"
            " `capturing` true means the source started and did not end in its first moments: one that "
            "ends later says why in the next answer's `stoppedReason`.",
            InputSchema{
                "object",
                {
                    {"deviceId",
                     {"string",
                      R"~(What to capture, as list_devices names it: omit or 'local' for this computer, otherwise the id of a booted simulator or of an iPhone/iPad connected by USB.)~",
                      std::nullopt}},
                    {"level",
                     {"string",
                      R"~(Lowest level to capture. 'info' (default) skips debug; 'debug' captures everything (highest volume); 'default' is the least.)~",
                      std::vector<std::string>{"default", "info", "debug"}}},
                    {"maxSizeMB",
                     {"integer",
                      R"~(Retention cap in MB before the oldest logs are purged. Default ~1000 (1 GB). 0 = no limit (can fill the disk — use with care).)~",
                      std::nullopt}},
                },
                std::nullopt,
            },
            "Start capture",
            ToolAnnotations{
                .readOnlyHint = false, .destructiveHint = true, .idempotentHint = true, .openWorldHint = true},
        },
        ToolDescriptor{
            "stop_capture",
            R"~(Stops the running log capture and every process this server started for it (for an iPhone or iPad also the tunnel); the answer's `processes` is empty once they have ended. Already-captured entries remain searchable with search_logs. Idempotent — safe to call when nothing is running.)~",
            emptySchema(),
            "Stop capture",
            ToolAnnotations{
                .readOnlyHint = false, .destructiveHint = false, .idempotentHint = true, .openWorldHint = false},
        },
        ToolDescriptor{
            "clear_logs",
            R"~(Deletes all captured log entries to reset the index size. An active capture keeps running and resumes filling the (now empty) index.)~",
            emptySchema(),
            "Clear captured logs",
            ToolAnnotations{
                .readOnlyHint = false, .destructiveHint = true, .idempotentHint = true, .openWorldHint = false},
        },
        ToolDescriptor{
            "delete_store",
            R"~(Stops any capture and DELETES this server's log index, freeing its disk (up to the retention cap — ~1 GB by default). Call it when you're finished investigating: this server keeps running in the background for as long as your session lasts, and nothing else frees that space. Safe — start_capture recreates the index from scratch. Use clear_logs instead if you want to empty the index but keep capturing.)~",
            emptySchema(),
            "Delete log store",
            ToolAnnotations{
                .readOnlyHint = false, .destructiveHint = true, .idempotentHint = true, .openWorldHint = false},
        },
        ToolDescriptor{
            "capture_status",
            R"~(Reports the current capture state without changing anything: whether capture is running, of which source (deviceId, source — for every kind of source, a loaded file too: deviceId is the id every entry of the index carries, 'local' for this computer's journal, a saved journal or a relay's, a simulator's or device's id, 'dlt' for a DLT daemon or a .dlt file, 'android' for an Android device or a logcat dump; source names it, as "the file boot.logcat") and at what level, the processes this server runs for it (processes: role, pid, command), why it stopped if it did (stoppedReason — a simulator that was shut down or a device that was unplugged ends its capture), the retained row count and time window (oldestRetained/newestRetained), the retention cap, and crucially whether the cap has PURGED older rows (purged/purgedRows). Use this to check you actually have the history you need — if purged is true and oldestRetained is later than you expected, raise maxSizeMB (clear_logs then start_capture) and re-run. It also says what the capture LOST: droppedLines/lastDropped are lines this server dropped itself because its store was further behind the log than its buffer holds (exact, counted as it happens; bufferedBytes is what waits right now), and systemDropped/systemDroppedOf are the messages the system dropped for the capture's journal stream (`lumivane-log stream`) in a storm. The system marks nothing in a running stream and reports its number only when a stream ends, so systemDropped is absent until stop_capture (and stays absent for a simulator or a device) — absent means not known, not zero: a capture under heavy load is not known to be complete before it is stopped.)~",
            emptySchema(),
            "Capture status",
            ToolAnnotations{
                .readOnlyHint = true, .destructiveHint = false, .idempotentHint = true, .openWorldHint = false},
        },
        ToolDescriptor{
            "search_logs",
            R"~(Searches the log that this server has captured — of this computer, a simulator, or an iPhone or iPad, whichever start_capture was last asked for (call start_capture first if nothing is running). Supports full-text queries, a minimum log level, a subsystem filter (the systemd unit of a journal row), and an ISO-8601 time range. The query also accepts field filters inline, e.g. `process:NetworkManager timeout` or `level:error`: process, subsystem, category, file, function, pid, level. )~"
            "The index holds one source at a time: status.deviceId names it ('dlt' for DLT rows, 'android' for "
            "logcat rows, else 'local' or the simulator's or device's id), every entry carries it, and deviceId may "
            "be omitted — a deviceId other than the one in the index is refused rather than answered from the wrong "
            "source, whatever the source (letter case aside; an empty deviceId is no check). "
            R"~(Returns an object {matched, returned, status, logs}: `logs` are the matching entries (up to 100, newest first; entries of one timestamp in the order they were stored, the earliest first) and `status` reports capture state — including whether the size cap has PURGED older rows. Answers are bounded: an entry's `message` is cut after 4,096 bytes (at a character boundary) and then carries `messageCutBytes`, the number of bytes left out; and the whole answer stays under 1 MB — when the entries would not fit, fewer are returned and a top-level `note` says how many were left out and how to narrow the search (since/until, a narrower query, a lower limit). If results look incomplete, check status.purged and status.oldestRetained. Every entry carries `pid`. A line logged through LumivaneKit (`lv.Logger`) also carries where it was logged — `file`, `function`, `line` — plus its context values as `ctx`, and its `message` is the text alone. Those are fields, not message text, so find them with a filter, not a keyword: `function:import_files` (any argument list) or `function:load_config(int)` (exactly that one), `file:importer.c` (a file name or any trailing part of its path), `pid:4821` (one run of a process), `ctx.entryCount:214` (a context value). )~" +
                std::string(QueryNotes::rules) +
                " A level:<name> word that names no level gets a top-level `note` that says how it was read and "
                "what to write instead; so do, when nothing matched, a name:value word whose name is no field of "
                "the source, a word without a letter or digit, a name:value filter with an empty value (tag: or "
                "tag:\"\", read as a word), a field or context value that holds a * (compared whole: no wildcard), "
                "and a field or context value that the store holds only in another letter case (the note names "
                "the spelling held and its rows); so do a since later than until, and since or until on a loaded "
                "dump whose rows carry the load's time (status.note says so).",
            InputSchema{
                "object",
                {
                    {"query",
                     {"string",
                      R"~(Full-text query. Plain keywords, each of which must match; double quotes keep spaces in one word or value (process:"My App") and make AND, OR and NOT plain words — quoted words are still searched as words, not as a phrase. Also accepts inline field filters like process:sshd, function:import_files, file:importer.c, pid:4821 or level:error, whose values are compared exactly, letter case included.)~",
                      std::nullopt}},
                    {"deviceId",
                     {"string",
                      R"~(Optional check: the source whose log you expect in the index, as status.deviceId names it — 'local', the simulator's or device's id, 'dlt' (a DLT daemon or .dlt file) or 'android' (an Android device or logcat dump).)~"
                      " Refused when the index holds another source; letter case is ignored, and an empty deviceId "
                      "is no check.",
                      std::nullopt}},
                    {"level",
                     {"string", R"~(Minimum log level to include (this and above).)~",
                      std::vector<std::string>{"debug", "info", "warning", "error", "fault"}}},
                    {"subsystem",
                     {"string",
                      R"~(Filter by subsystem: for a journal row its systemd unit, e.g. 'NetworkManager.service'.)~",
                      std::nullopt}},
                    {"since",
                     {"string",
                      R"~(ISO-8601 timestamp; return logs at or after this time. When neither since nor until is given, a live capture is searched over its last 24h, and a loaded file (load_file) or a DLT capture whole.)~",
                      std::nullopt}},
                    {"until", {"string", R"~(ISO-8601 timestamp; return logs at or before this time.)~", std::nullopt}},
                    {"limit", {"integer", R"~(Maximum results to return. Default 50, hard cap 100.)~", std::nullopt}},
                },
                std::vector<std::string>{"query"},
            },
            "Search logs",
            ToolAnnotations{
                .readOnlyHint = true, .destructiveHint = false, .idempotentHint = true, .openWorldHint = false},
        },
        ToolDescriptor{
            "connect_dlt_daemon",
            R"~(Connects to a running DLT (Diagnostic Log and Trace) daemon over TCP and streams its automotive log messages into this server's index so search_logs can query them. `host` is required — an IP or hostname (192.168.1.45, headunit.local, or localhost via an SSH tunnel); `port` defaults to 3490. There are no credentials — DLT has no application-level auth, so network access (VPN / SSH tunnel) is your responsibility. Connecting starts a FRESH capture: any previous capture in this server is replaced. DLT rows carry ecu / app / context / level, all searchable (e.g. search_logs with query "app:SYS error"). Returns the capture status; on failure the note says whether the daemon refused the connection (nothing listening on that port) or the host was unreachable (wrong address / powered off).)~",
            InputSchema{
                "object",
                {
                    {"host",
                     {"string",
                      R"~(DLT daemon host — an IP or hostname (e.g. 192.168.1.45, headunit.local, localhost).)~",
                      std::nullopt}},
                    {"port",
                     {"integer", R"~(DLT daemon TCP port. Defaults to 3490 (overridable — lab environments vary).)~",
                      std::nullopt}},
                },
                std::vector<std::string>{"host"},
            },
            "Connect DLT daemon",
            ToolAnnotations{
                .readOnlyHint = false, .destructiveHint = true, .idempotentHint = false, .openWorldHint = true},
        },
        ToolDescriptor{
            "connect_remote_mac",
            R"~(Connects to another computer running the lumivane-relay daemon and streams that computer's journal into this server's index so search_logs can query it. `host` is required — an IP or hostname (192.168.1.45, build-box.local); `port` defaults to 21570 (the relay's default). `token` is the relay's --token secret — omit it only for a relay started with --no-auth. `level` sets the remote stream's verbosity: "default", "info", or "debug" (defaults to "default"). Connecting starts a FRESH capture: any previous capture in this server is replaced. Remote rows are journal rows — the same fields and filters as a local capture (e.g. search_logs with query "process:sshd error") — and report deviceId "local". An outdated relay on the remote computer is auto-updated on connect (the note says so). On failure the note says whether the relay refused the connection (not running / wrong port), the host was unreachable, or the relay rejected the token.)~",
            InputSchema{
                "object",
                {
                    {"host",
                     {"string", R"~(Remote computer host — an IP or hostname (e.g. 192.168.1.45, build-box.local).)~",
                      std::nullopt}},
                    {"port", {"integer", R"~(lumivane-relay TCP port. Defaults to 21570.)~", std::nullopt}},
                    {"token",
                     {"string", R"~(The relay's --token secret. Omit only for a --no-auth relay.)~", std::nullopt}},
                    {"level",
                     {"string", R"~(Remote stream level: default | info | debug. Defaults to "default".)~",
                      std::nullopt}},
                },
                std::vector<std::string>{"host"},
            },
            "Connect remote computer",
            ToolAnnotations{
                .readOnlyHint = false, .destructiveHint = true, .idempotentHint = false, .openWorldHint = true},
        },
        ToolDescriptor{
            "load_file",
            R"~(Loads a log file from disk into this server's index so search_logs can query it — use this to analyze a capture someone recorded and shared, instead of reading the raw file into your context. `path` is the absolute file path. Recognized by extension: `.logarchive` (a saved journal directory; any folder of `.journal` files, as `/var/log/journal` or a copy of it, is one whatever its name, and a single `.journal` file is read as a directory holding only it — searchable by process / subsystem / category / file / function / pid / level, like a live capture), `.lvlog` / `.ndjson` / `.json` (an export of this app, or its Copy as NDJSON saved to a file; a copy of a logcat or DLT window comes back with that source's fields), `.dlt` (an automotive DLT capture — searchable by ecu / app / context / level), and `.logcat` (a saved Android `adb logcat -v threadtime` dump — searchable by tag / pid / tid / level; a plain `.log` / `.txt` file is also accepted when its contents look like threadtime logcat). Loading starts a FRESH capture: any previous capture in this server is replaced. Returns the capture status once the file is fully ingested; `retainedRows` is the number of messages loaded, `note` says how many lines gave no row and why, with the first one's line number, and `deviceId` and `source` name what the index now holds ('local' for a journal, 'dlt' for a .dlt, 'android' for a logcat dump; "the file <name>"), as search_logs' deviceId check and every entry do. The index is size-capped as for a capture (default ~1 GB, or the maxSizeMB of your last start_capture): a file that holds more keeps its NEWEST rows, and `purged`/`purgedRows` and `note` say so. A file it does not read is refused before anything changes: `note` says why — for `journalctl`'s export, short or JSON output and an Android bugreport, what it is and the command that makes a file it reads — and the figures of that answer are those of the log the index still holds.)~",
            InputSchema{
                "object",
                {
                    {"path",
                     {"string",
                      R"~(Absolute path to a .logarchive, .journal, .lvlog, .ndjson, .json, .dlt, or .logcat file on this machine.)~",
                      std::nullopt}},
                },
                std::vector<std::string>{"path"},
            },
            "Load log file",
            ToolAnnotations{
                .readOnlyHint = false, .destructiveHint = true, .idempotentHint = true, .openWorldHint = false},
        },
        ToolDescriptor{
            "list_android_devices",
            R"~(Lists the Android devices and emulators the local adb server (127.0.0.1:5037) currently knows about — the AAOS analogue of list_devices. Returns each one's serial, state, and (product/model/device) identity. `state` is 'device' when it's ready to stream; 'offline'/'unauthorized'/'bootloader' mean it isn't yet. Requires a running adb server (Android Studio starts one, or run `adb start-server`); if none is listening the result explains how to start it. Call this to find the serial to pass to connect_android_logcat (or omit the serial there to auto-pick a ready emulator).)~",
            emptySchema(),
            "List Android devices",
            ToolAnnotations{
                .readOnlyHint = true, .destructiveHint = false, .idempotentHint = true, .openWorldHint = false},
        },
        ToolDescriptor{
            "connect_android_logcat",
            R"~(Streams an Android/AAOS device's live logcat (`logcat -v threadtime`) into this server's index via the local adb server, so search_logs can query it. `serial` is optional — omit it to auto-pick a ready emulator (the AAOS case), then any ready device; pass one (e.g. 'emulator-5554', from list_android_devices) to choose a specific device. Connecting starts a FRESH capture: any previous capture in this server is replaced. logcat rows carry tag / pid / tid / level, all searchable (e.g. search_logs with query "tag:ActivityManager level:warning"). Requires a running adb server; on failure the note says whether no server was listening, no device was attached, or the device wasn't ready. Speaks the ADB protocol directly over a socket — it never launches the adb binary.)~",
            InputSchema{
                "object",
                {
                    {"serial",
                     {"string",
                      R"~(adb device serial to stream (e.g. 'emulator-5554'). Omit to auto-pick a ready emulator/device.)~",
                      std::nullopt}},
                },
                std::nullopt,
            },
            "Stream Android logcat",
            ToolAnnotations{
                .readOnlyHint = false, .destructiveHint = true, .idempotentHint = false, .openWorldHint = true},
        },
    };
    // clang-format on
    return table;
}

// Finds a tool by its exact name, letter case included: "load_file" gives its descriptor, while
// "Load_File" and an empty name give null. The pointer refers to the table itself, so the caller
// neither frees it nor has to copy the descriptor. The name is only read during the call. A
// request may carry no tool name at all, and the caller has to settle that case before it has a
// string to pass.
const ToolDescriptor* findTool(std::string_view name) {
    // The loop variable has to stay a reference: the address returned below would otherwise be
    // that of a copy that ends with the iteration. A scan from the front is enough for a table
    // this short, and if two entries ever had the same name, the first would hide the second.
    for (const auto& tool : toolTable())
        if (tool.name == name) return &tool;
    // An unknown name is an ordinary outcome, since the name comes from the client, so it is
    // reported by null rather than by an exception. Callers must test the pointer before using it.
    return nullptr;
}

// Writes one argument of a tool as a JSON Schema fragment. Type, description and an optional list
// of words are all it can express, so ranges and defaults reach the client only as prose: the
// limit of search_logs is sent as an "integer", and its default of 50 and cap of 100 stand in the
// description alone.
void to_json(nlohmann::ordered_json& json, const InputSchema::Property& property) {
    // Starts from an empty object so that nothing from an earlier value remains. That matters for
    // the optional key below: if the target already held an "enum", skipping the assignment would
    // not remove it.
    json = nlohmann::ordered_json::object();
    json["type"] = property.type;
    json["description"] = property.description;
    // The key is written only when there is a list, because a null "enum" would not be a valid
    // schema. The level of start_capture gives ["default","info","debug"], and that of search_logs
    // gives ["debug","info","warning","error","fault"]. The two lists differ on purpose of use,
    // capture verbosity against a minimum level to match, so one cannot stand in for the other.
    // The level of connect_remote_mac has no list and names its words in the description instead.
    if (property.enumValues) json["enum"] = *property.enumValues;
}

// Writes the whole argument schema of a tool. For load_file this gives "type" as "object",
// "properties" with the single key "path", and "required" as ["path"].
void to_json(nlohmann::ordered_json& json, const InputSchema& schema) {
    json = nlohmann::ordered_json::object();
    json["type"] = schema.type;
    // Created explicitly as an object, because a default-constructed JSON value is null and would
    // stay null for a tool without arguments. The client would then receive "properties":null in
    // place of {}.
    auto properties = nlohmann::ordered_json::object();
    // The list of named properties becomes one JSON object keyed by argument name, and each value
    // goes through the Property overload above. ordered_json keeps keys in the order they are
    // inserted, so the arguments appear in the order in which this loop meets them, whereas plain
    // nlohmann::json would sort them by name.
    for (const auto& [name, property] : schema.properties) properties[name] = property;
    // Moved because the object holds every description of the tool and is not needed again here;
    // the local must not be used after this line.
    json["properties"] = std::move(properties);
    // No list means that every argument may be omitted, as for start_capture, and the key is then
    // left out. A list that is present but empty would be written as [], so std::nullopt is the
    // form to use for a tool whose arguments are all optional.
    if (schema.required) json["required"] = *schema.required;
}

// Writes the hints a client can use to decide, for instance, whether to ask the user before a
// call. They describe the tool and enforce nothing. All four are written even when false, because
// MCP gives a missing hint a default that is not false in each case.
void to_json(nlohmann::ordered_json& json, const ToolAnnotations& annotations) {
    json = nlohmann::ordered_json::object();
    json["readOnlyHint"] = annotations.readOnlyHint;
    // A missing destructiveHint counts as true in MCP, so the explicit false is what sets
    // stop_capture, which keeps the captured entries, apart from clear_logs, which deletes them.
    json["destructiveHint"] = annotations.destructiveHint;
    json["idempotentHint"] = annotations.idempotentHint;
    // This hint also defaults to true when missing. The table sets it for the tools that start or
    // connect to a live source, such as start_capture and connect_dlt_daemon, and clears it for
    // those that work on the index or on a local file, such as search_logs and load_file.
    json["openWorldHint"] = annotations.openWorldHint;
}

// Writes one entry of the tool list. The keys here are those of the MCP protocol, so they have to
// keep their exact spelling, "inputSchema" with its capital S included, whatever the C++ members
// are called.
void to_json(nlohmann::ordered_json& json, const ToolDescriptor& descriptor) {
    json = nlohmann::ordered_json::object();
    json["name"] = descriptor.name;
    // The title is a label for people, while calls use the name. An empty title is taken as none
    // and its key is left out, so that a client can fall back on the name rather than show a blank
    // label.
    if (!descriptor.title.empty()) json["title"] = descriptor.title;
    json["description"] = descriptor.description;
    // This assignment and the next one convert through the overloads for InputSchema and
    // ToolAnnotations. nlohmann finds those by argument-dependent lookup in the namespace of the
    // type, here the global one, so the overloads have to stay in the same namespace as their
    // types.
    json["inputSchema"] = descriptor.inputSchema;
    json["annotations"] = descriptor.annotations;
}

// The list is wrapped in an object because a tools/list result is {"tools":[...]} and not a bare
// array. No cursor for a further page is written, so a client takes the list as complete.
void to_json(nlohmann::ordered_json& json, const ToolsListResult& result) {
    json = nlohmann::ordered_json::object();
    // Converts element by element through the ToolDescriptor overload, keeping the order of the
    // list; a list without elements gives [] and not null.
    json["tools"] = result.tools;
}

void to_json(nlohmann::ordered_json& json, const ToolsCallResult::ContentBlock& block) {
    json = nlohmann::ordered_json::object();
    json["type"] = block.type;
    // The text is stored as a JSON string and never parsed, even when it holds JSON itself: an
    // answer {"matched":0} arrives as "{\"matched\":0}", and the client has to decode it a second
    // time. It has to be valid UTF-8, since nlohmann's dump throws on other bytes unless it is
    // given another error handler.
    json["text"] = block.text;
}

// Writes the result part of a tools/call answer only; the request id and the JSON-RPC frame around
// it are not added here.
void to_json(nlohmann::ordered_json& json, const ToolsCallResult& result) {
    json = nlohmann::ordered_json::object();
    json["content"] = result.content;
    // Written for successes as well, so a client reads false rather than having to interpret a
    // missing key. True means that the tool ran or refused and says why in the content, which the
    // agent can read and act on, unlike a JSON-RPC error, which reports that the request itself
    // could not be handled.
    json["isError"] = result.isError;
}
