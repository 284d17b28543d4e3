// The rig's greeter: LightDM starts it as the lightdm user; it connects to the daemon, plays
// the scenario file given as its first argument and writes what happens to the second.
#include <lightdm.h>

#include "ScenarioPlayer.h"

#include "corvane/Logger.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Every record, debug ones included, goes to the output: the tests check what was logged.
class OutputLogger : public Corvane::Logger {
public:
    explicit OutputLogger(std::FILE* output) : output_(output) {}
    void debug(std::string_view message, const Corvane::SourceLocation&) override { put("debug", message); }
    void info(std::string_view message) override { put("info", message); }
    void error(std::string_view message) override { put("error", message); }
    void write(std::string_view) override {}

private:
    void put(const char* level, std::string_view message)
    {
        std::fprintf(output_, "log %s %.*s\n", level, int(message.size()), message.data());
        std::fflush(output_);
    }
    std::FILE* output_;
};

QStringList readScenario(const char* path)
{
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n');
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    // A greeter that LightDM starts again after the scenario (a session that ended) only idles.
    const int fd = open(argv[2], O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
        return app.exec();
    std::FILE* output = fdopen(fd, "w");
    Corvane::Logger::setInstance(std::make_unique<OutputLogger>(output));

    LightDMGreeter* greeter = lightdm_greeter_new();
    GError* error = nullptr;
    if (!lightdm_greeter_connect_to_daemon_sync(greeter, &error)) {
        std::fprintf(output, "connect-failed %s\n", error ? error->message : "");
        return 1;
    }
    int status = 0;
    {
        ScenarioPlayer player(greeter, output, readScenario(argv[1]));
        player.write("connected");
        QTimer::singleShot(0, &player, [&player] { player.start(); });
        status = app.exec();
        player.write("exit");
    }
    Corvane::Logger::reset();
    g_object_unref(greeter);
    std::fclose(output);
    return status;
}
