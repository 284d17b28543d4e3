/*
 * Drives the process-wide logger and the log-server client through their public calls and compares
 * the exact text that comes out, either on captured standard error or as NUL-ended records on a
 * Unix socket. The logger slot belongs to the whole process, so the tests that replace it reset it
 * afterwards. The socket tests work on one path in a temporary directory, where a reading server,
 * a stalled server or nothing at all may be listening. The last test joins both sides: it sends
 * one table of awkward messages through each writer and turns the escapes back into the original
 * text.
 */
#include "LogServer.h"

#include "corvane/Exceptions.h"
#include "corvane/LogServerLogger.h"
#include "corvane/Logger.h"
#include "corvane/TokenUsersDesc.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <type_traits>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace Corvane;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The record prefix holds the process id, so expected texts are built at run time: in process 42
// the message "x" gives "corvane[42]: INFO: x".
std::string pid() { return std::to_string(getpid()); }

std::size_t openDescriptors()
{
    // Walking the directory itself holds a descriptor, which is counted too. The result therefore
    // only has meaning as the difference between two calls.
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{}));
}

// Counts destructions, so tests see when the process-wide slot lets a logger go.
class CountingLogger : public AbstractLogger {
public:
    // A null writes pointer means that writes are not counted; destructions are counted
    // regardless.
    CountingLogger(std::atomic<int>& destroyed, std::atomic<int>* writes = nullptr)
        : AbstractLogger("counting"), destroyed_(destroyed), writes_(writes)
    {
    }
    ~CountingLogger() override { ++destroyed_; }
    void write(std::string_view record) override
    {
        // The assertion returns from write() at once, so an empty record fails the test and is not
        // counted.
        ASSERT_FALSE(record.empty());
        if (writes_)
            ++*writes_;
    }

private:
    std::atomic<int>& destroyed_;
    std::atomic<int>* writes_;
};

class LoggerInstance : public testing::Test {
protected:
    // Without this, a logger installed by one test would take the records of the next one.
    void TearDown() override { Logger::reset(); }
};

TEST_F(LoggerInstance, DefaultLoggerIsNamedCorvaneAndWritesToStandardError)
{
    Logger::reset();
    CaptureStderr();
    Logger::instance().info("x");
    // An empty message still makes a full record: the prefix, its trailing space and the line end.
    Logger::instance().error("");
    EXPECT_EQ(GetCapturedStderr(), "corvane[" + pid() + "]: INFO: x\ncorvane[" + pid() + "]: ERROR: \n");
}

TEST_F(LoggerInstance, TwoCallsReturnTheSameObject)
{
    EXPECT_TRUE(Logger::instance() == Logger::instance());
}

// A reference to the logger kept past its handle would let a replacement destroy the logger
// under it, so the handle offers none.
template <class Handle>
concept HandsOutTheLogger = std::is_convertible_v<Handle, Logger&> || std::is_convertible_v<Handle, Logger*>
    || requires(Handle h) { h.get(); } || requires(Handle h) { h.operator->(); };

TEST_F(LoggerInstance, HandleHandsOutNoReferenceToTheLogger)
{
    // The check happens at compile time. Giving LoggerHandle a get(), an operator-> or a
    // conversion to Logger would stop this file from building.
    static_assert(!HandsOutTheLogger<LoggerHandle>);
}

TEST_F(LoggerInstance, SetInstanceDestroysThePreviousAndResetFallsBackToTheDefault)
{
    std::atomic<int> destroyed = 0;
    std::atomic<int> firstWrites = 0;
    std::atomic<int> secondWrites = 0;
    Logger::setInstance(std::make_unique<CountingLogger>(destroyed, &firstWrites));
    auto second = std::make_unique<CountingLogger>(destroyed, &secondWrites);
    Logger::setInstance(std::move(second));
    // The caller's pointer is empty only because ownership moved on into the call.
    EXPECT_EQ(second, nullptr);
    // Installing the second logger has already destroyed the first; reset() below destroys the
    // second and brings the count to 2.
    EXPECT_EQ(destroyed, 1);
    Logger::instance().info("to the second");
    EXPECT_EQ(firstWrites, 0);
    EXPECT_EQ(secondWrites, 1);
    Logger::reset();
    EXPECT_EQ(destroyed, 2);
    CaptureStderr();
    Logger::instance().info("back");
    EXPECT_EQ(GetCapturedStderr(), "corvane[" + pid() + "]: INFO: back\n");
}

TEST_F(LoggerInstance, DebugPrintsNothing)
{
    Logger::reset();
    CaptureStderr();
    CORVANE_DEBUG("secret-free debug text");
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST_F(LoggerInstance, ReplacingWhileOtherThreadsLogNeverDestroysALoggerInUse)
{
    std::atomic<int> destroyed = 0;
    std::atomic<int> writes = 0;
    std::atomic<bool> stop = false;
    Logger::setInstance(std::make_unique<CountingLogger>(destroyed, &writes));
    std::vector<std::thread> writers;
    // The handle returned by instance() is a temporary that lives until the end of the whole
    // statement. The logger behind it must therefore outlast the call to info(), even when the
    // main thread replaces it in the middle.
    for (int i = 0; i < 4; ++i)
        writers.emplace_back([&] {
            while (!stop)
                Logger::instance().info("from a worker");
        });
    // Under a slow sanitizer build the workers may not have started yet.
    const auto deadline = std::chrono::steady_clock::now() + TestSupport::scaledLimit(std::chrono::seconds(10));
    // Replacing starts only after a first write, so that the replacements overlap with real
    // logging and do not finish before a worker runs.
    while (writes == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // FAIL() returns from the test, and destroying a thread that is still joinable ends the
    // process, so the workers are stopped and joined first.
    if (writes == 0) {
        stop = true;
        for (auto& t : writers)
            t.join();
        FAIL() << "no worker wrote";
    }
    for (int i = 0; i < 500; ++i)
        Logger::setInstance(std::make_unique<CountingLogger>(destroyed, &writes));
    stop = true;
    for (auto& t : writers)
        t.join();
    // 501 loggers were made, the initial one and 500 replacements, and the last still sits in the
    // slot, which leaves 500 destroyed. The count is read after the joins, when no worker can
    // still hold a replaced logger.
    EXPECT_EQ(destroyed, 500);
    EXPECT_GT(writes, 0);
}

// A log server that listens and never reads: its queued connection takes what fits into the
// socket buffers, after which every send would wait.
class StalledServer {
public:
    // The listener is non-blocking so that accept4 fails at once on an empty queue, which is what
    // ends the loop in takeQueuedConnections().
    explicit StalledServer(const std::filesystem::path& path)
        : listener_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // At most one byte less than the field is copied, so the last byte of the zeroed address
        // stays as the terminator.
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        // Once the socket listens, the kernel completes connections by itself. A client can
        // connect and send although nothing here accepts or reads. A failure is only recorded,
        // since a constructor cannot return early through a fatal assertion.
        if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener_, 8) != 0)
            ADD_FAILURE() << "cannot listen on " << path << ": " << std::strerror(errno);
    }
    ~StalledServer() { close(); }

    // Takes every queued connection and says how many there were.
    int takeQueuedConnections()
    {
        int count = 0;
        // Accepted descriptors are kept open, so counting the connections does not end them for
        // the client.
        for (int fd; (fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++count)
            accepted_.push_back(fd);
        return count;
    }
    // Ends every connection, so a send still waiting on one fails.
    void close()
    {
        // The list is emptied and the listener set to -1, so the destructor finds nothing left to
        // close after an explicit call. Closing the listener also ends connections that still wait
        // in its queue.
        for (int fd : accepted_)
            ::close(fd);
        accepted_.clear();
        if (listener_ >= 0)
            ::close(listener_);
        listener_ = -1;
    }

private:
    int listener_;
    std::vector<int> accepted_;
};

class LogServerClient : public testing::Test {
protected:
    // Declared before socketPath, whose initialiser uses it; members are initialised in the order
    // of declaration.
    TestSupport::TempDir dir;
    std::filesystem::path socketPath = dir / "log.socket";
};

TEST_F(LogServerClient, RecordArrivesWithOneNulByte)
{
    LogServer server(socketPath);
    LogServerLogger logger("lightdm-greeter", socketPath);
    logger.info("checking for user status...");
    logger.error("");
    const auto records = server.waitForRecords(2);
    // A fatal assertion, because indexing a shorter vector below would be undefined.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], "lightdm-greeter[" + pid() + "]: INFO: checking for user status...");
    EXPECT_EQ(records[1], "lightdm-greeter[" + pid() + "]: ERROR: ");
}

TEST_F(LogServerClient, LargeRecordsFromManyThreadsArriveWholeAndApart)
{
    LogServer server(socketPath);
    LogServerLogger logger("big", socketPath);
    // 512 KiB is more than Linux's usual default socket buffer, so a record is likely to leave in
    // several pieces. Without a lock around the whole record, the prefix of one thread could land
    // inside the payload of another.
    const std::string payload(512 * 1024, 'p');
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] { logger.info(payload); });
    for (auto& t : threads)
        t.join();
    const auto records = server.waitForRecords(4);
    ASSERT_EQ(records.size(), 4u);
    // All four records are equal, so their order of arrival does not matter; any mixing would
    // change at least one of them.
    for (const auto& r : records)
        EXPECT_EQ(r, "big[" + pid() + "]: INFO: " + payload);
}

TEST_F(LogServerClient, WithoutServerEachRecordRetriesAndNoDescriptorLeaks)
{
    CaptureStderr();
    LogServerLogger logger("n", socketPath);
    logger.info("lost");
    const std::string expected = "Unable to connect to a log server: No such file or directory\n";
    // One lost record gives the message twice, once for each connection attempt. The text is that
    // of ENOENT, because no socket file exists at the path.
    EXPECT_EQ(GetCapturedStderr(), expected + expected);

    // Capturing standard error opens descriptors of its own, so both counts are taken outside the
    // capture. With 200 records, a leak of one descriptor per record would show as a difference of
    // 200.
    const std::size_t before = openDescriptors();
    CaptureStderr();
    for (int i = 0; i < 200; ++i)
        logger.info("lost");
    GetCapturedStderr();
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(LogServerClient, ServerGoneAndBackReceivesLaterRecords)
{
    auto server = std::make_unique<LogServer>(socketPath);
    LogServerLogger logger("n", socketPath);
    logger.info("first");
    EXPECT_EQ(server->waitForRecords(1).size(), 1u);
    server.reset();

    CaptureStderr();
    logger.info("dropped while the server is away");  // must not raise SIGPIPE
    logger.info("also dropped");
    GetCapturedStderr();

    // The new server starts with an empty buffer, so "first" does not count here and waiting for
    // one record is enough.
    server = std::make_unique<LogServer>(socketPath);
    logger.info("after");
    const auto records = server->waitForRecords(1);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back(), "n[" + pid() + "]: INFO: after");
}

// The greeter logs from its main thread: a server that stops reading must not freeze the screen.
TEST_F(LogServerClient, AServerThatStopsReadingHoldsUpNoRecordForLong)
{
    StalledServer server(socketPath);
    LogServerLogger logger("n", socketPath);
    const std::string payload(64 * 1024, 'p');
    std::atomic<bool> done = false;
    CaptureStderr();
    // The records are sent from a second thread so that this one can give up at the deadline
    // instead of hanging with the client.
    std::thread writer([&] {
        for (int i = 0; i < 64; ++i)  // 4 MB: far more than the socket buffers hold
            logger.info(payload);
        done = true;
    });
    // Ten send timeouts for 64 records: a client that waited out the full timeout for each record
    // would need 64 of them and miss the deadline.
    const auto deadline = std::chrono::steady_clock::now() + 10 * LogServerLogger::kSendTimeout;
    while (!done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Remembered before the server is closed, because closing lets the writer finish and set the
    // flag, which would hide the failure.
    const bool finished = done;
    if (!finished)
        server.close();  // lets the waiting send fail, so that the test can end
    // The join comes before the captured text is read, so that it is complete, and before the
    // fatal assertion, which would otherwise destroy a running thread.
    writer.join();
    const std::string errors = GetCapturedStderr();
    ASSERT_TRUE(finished) << "the records waited on the stalled server";
    // This is the text of EAGAIN, which a blocking send reports when its timeout runs out.
    EXPECT_NE(errors.find("Unable to send to a log server: Resource temporarily unavailable"), std::string::npos)
        << errors;
    // A client that reconnected for each later record would have left more connections in the
    // queue.
    EXPECT_EQ(server.takeQueuedConnections(), 1) << "the stalled server was asked again at once";
}

TEST_F(LogServerClient, DebugSendsNothing)
{
    LogServer server(socketPath);
    LogServerLogger logger("n", socketPath);
    logger.debug("nothing", SourceLocation::from(std::source_location::current()));
    // A missing record cannot be waited for, so a marker follows on the same connection. Had the
    // debug call sent anything, it would arrive first and take index 0.
    logger.info("marker");
    const auto records = server.waitForRecords(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], "n[" + pid() + "]: INFO: marker");
}

// --- one record is one line, whichever writer takes it --------------------------------------

// A users description whose login carries a line end does not parse; the error names the login.
std::string tokenUsersDescError(const std::string& login)
{
    try {
        // The login is pasted into the JSON unescaped, so a backslash and an "n" in the argument
        // become a real line end when the text is parsed.
        TokenUsersDesc::parse(R"([{"login":")" + login + R"(","auth_type":"cert","object_id":"01"}])");
    } catch (const ConfigurationError& error) {
        return error.what();
    }
    return "parsed";
}

struct ControlByteCase {
    const char* name;
    std::string message;
    std::string written;  // the message as the record holds it
};

// The last test picks the row at index 1 by position, so rows may not be inserted before it. The
// NUL row passes a length of 3, since a plain literal would end after "a". Bytes from 0x80 up are
// expected unchanged, even where they form no valid UTF-8.
const ControlByteCase kControlByteCases[] = {
    {"forged record", "ivan\nlightdm-greeter[1]: INFO: Authentication complete for root",
     "ivan\\nlightdm-greeter[1]: INFO: Authentication complete for root"},
    {"error naming a token's login",
     tokenUsersDescError("ivan\\nlightdm-greeter[1]: INFO: Authentication complete for root"),
     "Can't parse users description on token:\\nUnknown user type (domain or local) for: "
     "ivan\\nlightdm-greeter[1]: INFO: Authentication complete for root"},
    {"carriage return", "a\rb", "a\\rb"},
    {"tab", "a\tb", "a\\tb"},
    {"NUL", std::string("a\0b", 3), "a\\x00b"},
    {"other control bytes", "\x01\x1b[2J\x1f\x7f", "\\x01\\x1b[2J\\x1f\\x7f"},
    {"backslash", "a\\nb\\", "a\\\\nb\\\\"},  // a written backslash-n is not a line end
    {"text beyond ASCII", "\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd \x80\xff", "\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd \x80\xff"},
};

// The escapes of the records read back to the message byte for byte.
std::string unescaped(const std::string& written)
{
    std::string text;
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (written[i] != '\\') {
            text += written[i];
            continue;
        }
        // A lone backslash at the end makes at() throw, so a cut-off escape fails the test.
        const char kind = written.at(++i);
        if (kind == 'x') {
            // For \x1b, i stands on the "x", the two digits "1b" give the byte 0x1b, and i moves
            // to the last digit; the loop then steps past it.
            text += static_cast<char>(std::stoi(written.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            // Any other character after the backslash stands for itself, which turns a doubled
            // backslash back into one.
            text += kind == 'n' ? '\n' : kind == 'r' ? '\r' : kind == 't' ? '\t' : kind;
        }
    }
    return text;
}

// Each writer logs one message at the INFO level and returns what it wrote, one entry per line
// (standard error) or per NUL-ended record (the log server).
struct RecordWriter {
    const char* name;
    std::function<std::vector<std::string>(const std::filesystem::path& socket, const std::string& message)> log;
};

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    // Marks an unfinished last line so that no comparison accepts it: "a\nb" gives "a" and "b (no
    // line end)", while "a\n" gives just "a".
    if (start < text.size())
        lines.push_back(text.substr(start) + " (no line end)");
    return lines;
}

const RecordWriter kRecordWriters[] = {
    {"default logger on standard error",
     [](const std::filesystem::path&, const std::string& message) {
         // A logger left in the slot would take the record instead of the default one.
         Logger::reset();
         CaptureStderr();
         Logger::instance().info(message);
         Logger::reset();
         return linesOf(GetCapturedStderr());
     }},
    {"log-server client",
     [](const std::filesystem::path& socket, const std::string& message) {
         LogServer server(socket);
         LogServerLogger logger("corvane", socket);
         logger.info(message);
         // The end record shows where the message stopped. If a raw NUL cut "a\0b" in two, the
         // first two records would be its halves, the end record would not be last, and the caller
         // would see two entries instead of one.
         logger.info("end");
         auto records = server.waitForRecords(2);
         if (!records.empty() && records.back() == "corvane[" + pid() + "]: INFO: end")
             records.pop_back();
         return records;
     }},
};

TEST_F(LogServerClient, EveryWriterKeepsEachRecordOnOneLineWithReversibleEscapes)
{
    // The row is only useful if parsing failed and the error holds a real line end; a login that
    // parsed would leave just "parsed".
    ASSERT_NE(kControlByteCases[1].message.find("\nUnknown user type"), std::string::npos)
        << kControlByteCases[1].message;
    const std::string prefix = "corvane[" + pid() + "]: INFO: ";
    for (const auto& writer : kRecordWriters)
        for (const auto& c : kControlByteCases) {
            SCOPED_TRACE(std::string(writer.name) + ", " + c.name);
            const auto records = writer.log(dir / "log.socket", c.message);
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0], prefix + c.written);
            // Reading back also proves that different messages cannot share one written form. The
            // prefix holds no backslash and passes through unchanged.
            EXPECT_EQ(unescaped(records[0]), prefix + c.message);
        }
}

}  // namespace
