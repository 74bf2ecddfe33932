#include "app/logging/daily_crypto_file_sink.h"

#include "app/logging/LogFilePermissions.h"
#include "app/logging/LogRecordScan.h"
#include "platform/time/Clock.h"

#include <spdlog/common.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>

namespace {

constexpr auto kOneDay = std::chrono::hours(24);
// One write call per 64 KiB of records instead of one per stdio block.
constexpr size_t kWriteBufferSize = 64 * 1024;

std::tm localDateOf(std::chrono::system_clock::time_point when)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

// Every file the sink opens (the first and each day's next) writes through `buffer`.
spdlog::file_event_handlers bufferedFileEvents(char* buffer)
{
    spdlog::file_event_handlers events;
    events.after_open = [buffer](const spdlog::filename_t&, std::FILE* file) {
        std::setvbuf(file, buffer, _IOFBF, kWriteBufferSize);
    };
    return events;
}

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A day file's name ends in "yorvi_<8 digits>.slog". Read by hand, not with std::regex: compiling one
// fills the shared C++ locale's lazy character caches, a data race with any other thread compiling one.
bool isDayFileName(std::string_view name)
{
    constexpr std::string_view kPrefix = "yorvi_";
    constexpr std::string_view kSuffix = ".slog";
    constexpr size_t kDigits = 8;
    if (name.size() < kPrefix.size() + kDigits + kSuffix.size() || !name.ends_with(kSuffix))
        return false;
    const std::string_view stem = name.substr(0, name.size() - kSuffix.size());
    const std::string_view digits = stem.substr(stem.size() - kDigits);
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           stem.substr(0, stem.size() - kDigits).ends_with(kPrefix);
}

} // namespace

// zlib's one-shot compression of a line, with the deflate state kept between lines. The stream is the
// standard zlib one (32 KiB window, the same header as compress()) with a small match index: a log line is
// a few hundred bytes, and the default index (64 KiB, cleared at every reset) and symbol buffer (64 KiB)
// would stay resident for the program's life and cost a 64 KiB clear per line.
struct daily_crypto_file_sink::Compressor
{
    static constexpr int kWindowBits = 15;
    static constexpr int kMemoryLevel = 4;

    z_stream stream{};
    bool ready = false;

    Compressor()
    {
        ready = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kWindowBits, kMemoryLevel,
                             Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Compressor()
    {
        if (ready)
            deflateEnd(&stream);
    }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    // Room that the compressed form of `length` bytes may need.
    size_t bound(size_t length) { return deflateBound(&stream, static_cast<uLong>(length)); }

    // Compresses `input` into `output`, which holds bound(length) bytes; answers the compressed length,
    // 0 on failure (a zlib stream is never empty).
    size_t compress(const char* input, size_t length, uint8_t* output)
    {
        if (!ready || deflateReset(&stream) != Z_OK)
            return 0;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input));
        stream.avail_in = static_cast<uInt>(length);
        stream.next_out = output;
        stream.avail_out = static_cast<uInt>(bound(length));
        if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
            return 0;
        return stream.total_out;
    }
};

daily_crypto_file_sink::daily_crypto_file_sink(std::string baseFilename, int rotationHour, int rotationMinute,
                                               std::string_view serverPublicKey, bool truncate, uint16_t maxFiles)
    : daily_crypto_file_sink(std::move(baseFilename), rotationHour, rotationMinute, serverPublicKey, truncate, maxFiles,
                             nullptr)
{
}

daily_crypto_file_sink::daily_crypto_file_sink(std::string baseFilename, int rotationHour, int rotationMinute,
                                               std::string_view serverPublicKey, bool truncate, uint16_t maxFiles,
                                               platform::Clock& clock)
    : daily_crypto_file_sink(std::move(baseFilename), rotationHour, rotationMinute, serverPublicKey, truncate, maxFiles,
                             &clock)
{
}

daily_crypto_file_sink::daily_crypto_file_sink(std::string baseFilename, int rotationHour, int rotationMinute,
                                               std::string_view serverPublicKey, bool truncate, uint16_t maxFiles,
                                               platform::Clock* clock)
    : baseFilename_(std::move(baseFilename)), rotationHour_(rotationHour), rotationMinute_(rotationMinute),
      writeBuffer_(std::make_unique<char[]>(kWriteBufferSize)), file_(bufferedFileEvents(writeBuffer_.get())),
      truncate_(truncate), maxFiles_(maxFiles), clock_(clock),
      crypt_(clock ? LogCrypt(serverPublicKey, *clock) : LogCrypt(serverPublicKey)),
      compressor_(std::make_unique<Compressor>())
{
    if (rotationHour < 0 || rotationHour > 23 || rotationMinute < 0 || rotationMinute > 59)
        throw spdlog::spdlog_ex("daily_file_sink: Invalid rotation time in ctor");
    const auto now = this->clock().now();
    openFileFor(now);
    rotationTime_ = nextRotationTime(now);
    if (maxFiles_ > 0)
        pruneOldFiles();
}

daily_crypto_file_sink::~daily_crypto_file_sink() = default;

const platform::Clock& daily_crypto_file_sink::clock() const
{
    return clock_ ? *clock_ : platform::Clock::shared();
}

std::string daily_crypto_file_sink::filename()
{
    std::lock_guard lock(mutex_);
    return file_.filename();
}

std::string daily_crypto_file_sink::calcFilename(const std::string& baseFilename, const std::tm& localDate)
{
    const auto slash = baseFilename.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::string pattern = baseFilename.substr(nameStart);
    std::string name(pattern.size() + 64, '\0');
    const size_t length = std::strftime(name.data(), name.size(), pattern.c_str(), &localDate);
    name.resize(length);
    return baseFilename.substr(0, nameStart) + name;
}

void daily_crypto_file_sink::sink_it_(const spdlog::details::log_msg& msg)
{
    if (msg.time >= rotationTime_) {
        openFileFor(msg.time);
        rotationTime_ = nextRotationTime(msg.time);
    }
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    if (crypt_.isValid())
        writeRecord(line);
    else
        file_.write(line);
}

void daily_crypto_file_sink::flush_()
{
    file_.flush();
}

void daily_crypto_file_sink::openFileFor(TimePoint when)
{
    const std::string name = calcFilename(baseFilename_, localDateOf(when));
    // A run that was killed in the middle of a record left it torn: the records appended now start on a
    // boundary, so a reader finds them.
    if (!truncate_ && crypt_.isValid())
        LogRecordScan::cutTornTail(name.c_str());
    file_.open(name, truncate_);
    LogFilePermissions::makeFilePrivate(file_.filename());
}

daily_crypto_file_sink::TimePoint daily_crypto_file_sink::nextRotationTime(TimePoint after) const
{
    std::tm date = localDateOf(after);
    date.tm_hour = rotationHour_;
    date.tm_min = rotationMinute_;
    date.tm_sec = 0;
    date.tm_isdst = -1;
    const auto rotation = std::chrono::system_clock::from_time_t(std::mktime(&date));
    return rotation > after ? rotation : rotation + kOneDay;
}

// Keeps the newest `maxFiles_` day files (by name, so by date); today's open file is among them.
void daily_crypto_file_sink::pruneOldFiles()
{
    namespace fs = std::filesystem;
    const std::string folder = folderOf(baseFilename_);
    std::vector<std::string> files;
    std::error_code error;
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), error), end; !error && it != end;
         it.increment(error)) {
        if (!it->is_regular_file(error))
            continue;
        const std::string name = it->path().filename().string();
        if (isDayFileName(name))
            files.push_back(folder.empty() ? name : folder + "/" + name);
    }
    std::sort(files.begin(), files.end());
    if (files.size() <= maxFiles_)
        return;
    const size_t removeCount = files.size() - maxFiles_;
    for (size_t i = 0; i < removeCount; ++i)
        fs::remove(files[i], error);
}

// The line is compressed straight into the record's payload place and enciphered there.
void daily_crypto_file_sink::writeRecord(const spdlog::memory_buf_t& line)
{
    record_.resize(LogCrypt::headerLength() + compressor_->bound(line.size()) + LogCrypt::tailLength());
    auto* record = reinterpret_cast<uint8_t*>(record_.data());
    uint8_t* payload = record + LogCrypt::headerLength();
    const size_t length = compressor_->compress(line.data(), line.size(), payload);
    if (length == 0)
        throw spdlog::spdlog_ex("Failed compressing a log line for " + file_.filename());
    record_.resize(LogCrypt::headerLength() + length + LogCrypt::tailLength());
    crypt_.encrypt(payload, length, record, LogCrypt::kMagic, LogCrypt::kEndByte);
    file_.write(record_);
}
