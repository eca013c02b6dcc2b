#include "comments/harvester.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#include "comments/files.hpp"
#include "comments/host_regex.hpp"
#include "comments/languages.hpp"
#include "comments/paths.hpp"
#include "text/python_text.hpp"

namespace comments {

class LanguageMatchers {
  public:
    explicit LanguageMatchers(const LanguagePatterns& patterns) {
        compile(patterns.single_line, {.per_line = true}, single_line_);
        compile(patterns.multiline, {.dot_all = true, .multi_line = true}, multiline_);
    }

    const std::vector<HostRegex>& single_line() const { return single_line_; }
    const std::vector<HostRegex>& multiline() const { return multiline_; }

  private:
    static void compile(const std::optional<ExpressionList>& list, HostFlags flags,
                        std::vector<HostRegex>& into) {
        if (!list) return;
        for (std::string_view expression : list->expressions) into.emplace_back(expression, flags);
    }

    std::vector<HostRegex> single_line_;
    std::vector<HostRegex> multiline_;
};

namespace {

// Line numbers of increasing offsets in one text, counted as the search moves on.
class LineCounter {
  public:
    explicit LineCounter(std::string_view text) : text_(text) {}

    std::size_t line_at(std::size_t offset) {
        line_ += static_cast<std::size_t>(
            std::count(text_.begin() + static_cast<std::ptrdiff_t>(position_),
                       text_.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
        position_ = offset;
        return line_;
    }

  private:
    std::string_view text_;
    std::size_t position_ = 0;
    std::size_t line_ = 1;
};

void collect(std::string_view text, const HostRegex& expression, Interrupt& interrupt,
             std::vector<CommentSpan>& spans) {
    LineCounter lines(text);
    HostRegex::Search search(expression, text);
    while (std::optional<HostMatch> match = search.next()) {
        interrupt.poll();
        std::size_t start = lines.line_at(match->begin);
        std::size_t end = lines.line_at(match->end);
        std::string_view body = pytext::strip(match->group1);
        if (!body.empty()) spans.push_back({start, end, std::string(body)});
    }
}

}  // namespace

const LanguageMatchers* matchers_for(std::string_view language) {
    auto patterns = std::ranges::find(pattern_table(), language, &LanguagePatterns::language);
    if (patterns == pattern_table().end()) return nullptr;
    // Each thread compiles the languages it meets: RE2 objects shared between threads would
    // serialise them on the lock of their DFA cache.
    thread_local std::map<std::string_view, LanguageMatchers> compiled;
    auto found = compiled.find(patterns->language);
    if (found == compiled.end())
        found = compiled.emplace(patterns->language, LanguageMatchers(*patterns)).first;
    return &found->second;
}

std::vector<CommentSpan> extract_spans(std::string_view text, const LanguageMatchers& matchers,
                                       Interrupt& interrupt) {
    std::vector<CommentSpan> spans;
    for (const HostRegex& expression : matchers.single_line())
        collect(text, expression, interrupt, spans);
    for (const HostRegex& expression : matchers.multiline())
        collect(text, expression, interrupt, spans);
    return spans;
}

std::optional<FileComments> Harvester::extract_file(const std::string& file_path,
                                                    std::string_view working_directory,
                                                    Interrupt& interrupt,
                                                    bool known_regular) const {
    if (rules_.ignores(file_path, working_directory)) return std::nullopt;
    std::optional<std::string_view> language = language_of_name(path_name(file_path));
    if (!language) return std::nullopt;
    const LanguageMatchers* matchers = matchers_for(*language);
    if (matchers == nullptr) return std::nullopt;  // a language without expressions finds nothing
    try {
        // One buffer per thread serves file after file; a very large one is not kept.
        constexpr std::size_t kKeptBuffer = std::size_t{16} << 20;
        thread_local ReadBuffer buffer;
        thread_local std::string decoded;
        struct Trim {
            ~Trim() {
                buffer.release_if_larger(kKeptBuffer);
                if (decoded.capacity() > kKeptBuffer) std::string().swap(decoded);
            }
        } trim;
        std::optional<std::string_view> raw = read_regular_file(file_path, buffer, known_regular);
        if (!raw) return std::nullopt;
        std::string_view text = pytext::decode_utf8_ignoring(*raw, decoded);
        std::vector<CommentSpan> spans = extract_spans(text, *matchers, interrupt);
        if (spans.empty()) return std::nullopt;
        std::optional<std::string> relative = relative_path(file_path, working_directory);
        return FileComments{relative ? std::move(*relative) : normalized_path(file_path),
                            std::move(spans)};
    } catch (const std::bad_alloc&) {
        return std::nullopt;  // a file too large for memory is one more unreadable file
    }
}

void Harvester::extract_files(const std::vector<SourceFile>& files,
                              std::string_view working_directory, Interrupt& interrupt,
                              const Emit& emit) const {
    constexpr std::size_t kMaxThreads = 8;
    constexpr std::size_t kFilesPerThread = 16;  // below that, threads cost more than they give
    const std::size_t count = files.size();
    const std::size_t threads =
        std::min({std::size_t{std::max(1U, std::thread::hardware_concurrency())}, kMaxThreads,
                  count / kFilesPerThread});
    if (threads <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            interrupt.poll();
            emit(i,
                 extract_file(files[i].path, working_directory, interrupt, files[i].known_regular));
        }
        return;
    }

    struct Slot {
        std::optional<FileComments> record;
        std::exception_ptr error;
        bool done = false;  // guarded by `mutex`
    };
    std::vector<Slot> slots(count);
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};

    class StopFlag final : public Interrupt {
      public:
        explicit StopFlag(const std::atomic<bool>& stop) : stop_(stop) {}
        void poll() override {
            if (stop_.load(std::memory_order_relaxed)) throw Cancelled{};
        }

      private:
        const std::atomic<bool>& stop_;
    };

    auto work = [&] {
        StopFlag stop_flag(stop);
        for (std::size_t i; !stop.load(std::memory_order_relaxed) && (i = next++) < count;) {
            std::optional<FileComments> record;
            std::exception_ptr error;
            try {
                record = extract_file(files[i].path, working_directory, stop_flag,
                                      files[i].known_regular);
            } catch (const Cancelled&) {
                return;
            } catch (...) {
                error = std::current_exception();  // raised on the calling thread, in file order
            }
            {
                std::lock_guard lock(mutex);
                slots[i].record = std::move(record);
                slots[i].error = error;
                slots[i].done = true;
            }
            finished.notify_all();
        }
    };

    std::vector<std::jthread> workers;
    // However the calling thread leaves (Ctrl-C, an error of `emit`), the workers stop first.
    struct Join {
        std::atomic<bool>& stop;
        std::vector<std::jthread>& workers;
        ~Join() {
            stop = true;
            workers.clear();
        }
    } join{stop, workers};
    for (std::size_t t = 0; t < threads; ++t) workers.emplace_back(work);

    for (std::size_t i = 0; i < count; ++i) {
        std::unique_lock lock(mutex);
        while (!slots[i].done) {
            lock.unlock();
            interrupt.poll();
            lock.lock();
            finished.wait_for(lock, std::chrono::milliseconds(5), [&] { return slots[i].done; });
        }
        Slot slot = std::move(slots[i]);
        lock.unlock();
        if (slot.error) std::rethrow_exception(slot.error);
        emit(i, std::move(slot.record));
    }
}

void Harvester::scan(std::string_view directory, std::string_view working_directory,
                     Interrupt& interrupt, const std::function<void(FileComments&&)>& emit) const {
    std::vector<SourceFile> files;
    walk_files(directory, interrupt, [&](const std::string& path, bool known_regular) {
        files.push_back({path, known_regular});
    });
    extract_files(files, working_directory, interrupt,
                  [&](std::size_t, std::optional<FileComments>&& record) {
                      if (record) emit(std::move(*record));
                  });
}

}  // namespace comments
