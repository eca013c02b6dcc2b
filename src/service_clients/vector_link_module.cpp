// vector_link: the embeddings client, with similarity, a length check and text chunking.
#include "interop/interop.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "interop/ai_request.hpp"
#include "interop/client_library.hpp"
#include "interop/service_keys.hpp"
#include "service_clients/vector_math.hpp"

namespace {

// Bound to the module at import (see g_module.bind below); the functions here then read OpenAI,
// Config, VectorLink and test_vector_link through it by name.
interop::ModuleGlobals g_module;

// Fixed texts of this module; they do not follow the catalogue's language.
constexpr const char* kNoKeyMessage =
    "未找到向量化API密钥，请设置 EMBEDDING_API_KEY 或 AI_API_KEY 环境变量";
// The failure prefixes are joined directly to the error text by wrapped_failure, so each ends with
// a colon and a space.
constexpr const char* kEmbeddingFailed = "生成向量嵌入失败: ";
constexpr const char* kBatchFailed = "批量生成向量嵌入失败: ";
constexpr const char* kDimensionMismatch = "向量维度不匹配";
// Where the base URL comes from, named in the failure text of a web page in place of the API.
constexpr const char* kUrlSettings = "EMBEDDING_API_URL or AI_API_URL";

// The only model get_embedding_info knows; any other name, None included, gets "unknown" limits
// and no cost entry.
constexpr const char* kKnownModel = "BAAI/bge-m3";
constexpr long kKnownModelDimensions = 1024;
constexpr long kKnownModelInputLimit = 8191;
// Also the default price in get_usage_stats when the model's info has no cost, so an unknown model
// is priced like the known one.
constexpr double kCostPerThousandTokens = 0.00002;
// Rough estimate used by validate_text_length: with the 8191 limit, texts of up to 32767
// characters pass (32767 / 4 = 8191), while 32768 gives 8192 and fails.
constexpr long kCharactersPerToken = 4;

// Below this many elements or characters the work is too short to be worth giving up the GIL.
constexpr std::size_t kWorkWithoutGil = std::size_t{1} << 15;

// `first or Config.<second> or Config.<third>`: each setting is read only when those before it
// are false, and the last one is taken whatever it holds.
py::object first_setting(const py::object& given, const char* preferred, const char* fallback,
                         interop::LookedUp looked_up = interop::LookedUp::kAsIs) {
    return interop::embedding_setting(g_module.get("Config"), given, preferred, fallback,
                                      looked_up);
}

// The model of a request: the argument when it is not empty, else the client's; a text or None.
py::object resolved_model(const py::object& self, const py::object& model) {
    // py::bool_ tests truthiness, so an empty string falls back to the client's model just as None
    // does.
    py::object chosen = py::bool_(model) ? model : py::object(self.attr("model"));
    // Checked after choosing, so a client whose model attribute holds a non-text is rejected here
    // too.
    interop::require_optional_str(chosen, "model");
    return chosen;
}

// `self.<name> += amount`, as the interpreter does it.
void add_to_attribute(const py::object& self, const char* name, const py::object& amount) {
    py::object current = self.attr(name);
    // The in-place protocol uses the attribute's __iadd__ when it has one and otherwise __add__; a
    // failing addition, for instance an int plus a None token count, raises and stores nothing.
    PyObject* sum = PyNumber_InPlaceAdd(current.ptr(), amount.ptr());
    if (sum == nullptr) throw py::error_already_set();
    self.attr(name) = py::reinterpret_steal<py::object>(sum);
}

// Sends input, a text or a list of texts, in one create call and adds the reply's usage to the
// client's counters.
py::object request_embeddings(const py::object& self, const py::object& input,
                              const py::object& model) {
    py::object reply = interop::client_service(self.attr("client"), "embeddings")
                           .attr("create")(py::arg("input") = input, py::arg("model") = model);
    // Tokens are added before the request count, so a failed token addition leaves total_requests
    // unchanged; both happen before callers inspect the reply, so a reply they reject is still
    // counted.
    py::object used = reply.attr("usage").attr("total_tokens");
    add_to_attribute(self, "total_tokens", used);
    add_to_attribute(self, "total_requests", py::int_(1));
    return reply;
}

// Runs `request`; an ordinary error leaves as an Exception whose text is `prefix` and the error's
// text (or what a web page in place of the API means), raised while handling it.
template <typename Request>
py::object wrapped_failure(const char* prefix, Request&& request) {
    try {
        return request();
    } catch (py::error_already_set& error) {
        // Errors that interop::is_ordinary rejects pass through unchanged; only the others are
        // rewritten.
        if (!interop::is_ordinary(error)) throw;
        // When the failure is a web page instead of an API reply, that explanation replaces the
        // raw error text.
        std::optional<py::str> page = interop::web_page_failure_text(error, kUrlSettings);
        py::str message = py::str(prefix) + (page ? *page : py::str(error.value()));
        interop::raise_in_handler(PyExc_Exception, message, error);
    }
}

// -- Requests and counters --------------------------------------------------------------------

void vector_link_init(const py::object& self, const py::object& api_key,
                      const py::object& base_url) {
    // Both arguments are type-checked before any setting is read.
    interop::require_optional_str(api_key, "api_key");
    interop::require_optional_str(base_url, "base_url");
    self.attr("api_key") =
        first_setting(api_key, "EMBEDDING_API_KEY", "AI_API_KEY", interop::LookedUp::kStripped);
    self.attr("base_url") = first_setting(base_url, "EMBEDDING_API_URL", "AI_API_URL");
    // Checked after the lookup and before the client is built, so a missing key raises ValueError
    // without an OpenAI client ever being created.
    if (!py::bool_(self.attr("api_key"))) interop::raise(PyExc_ValueError, kNoKeyMessage);
    self.attr("client") = g_module.get("OpenAI")(py::arg("api_key") = self.attr("api_key"),
                                                 py::arg("base_url") = self.attr("base_url"));
    // Read from Config at each construction; a request uses it whenever its own model argument is
    // empty.
    self.attr("model") = g_module.get("Config").attr("EMBEDDING_MODEL");
    // Counters start at the whole number 0 and grow through add_to_attribute after each reply.
    self.attr("total_tokens") = 0;
    self.attr("total_requests") = 0;
}

py::object vector_link_generate_embedding(const py::object& self, const py::object& text,
                                          const py::object& model) {
    interop::require_str(text, "text");
    interop::require_optional_str(model, "model");
    py::object chosen = resolved_model(self, model);
    return wrapped_failure(kEmbeddingFailed, [&] {
        py::object reply = request_embeddings(self, text, chosen);
        // Only the first item of the reply's data is used.
        py::object embedding = reply.attr("data")[py::int_(0)].attr("embedding");
        // This check runs inside the wrapper, so its error goes through the same handling as a
        // failed request, and the counters have already been updated.
        if (!embedding.is_none() && !PyList_Check(embedding.ptr())) {
            interop::raise_wrong_type(embedding, "embedding", "a list or None");
        }
        return embedding;
    });
}

py::object vector_link_generate_embeddings_batch(const py::object& self, const py::object& texts,
                                                 const py::object& model) {
    interop::require_list(texts, "texts");
    interop::require_optional_str(model, "model");
    py::object chosen = resolved_model(self, model);
    // An empty list gives a fresh empty list with no request and no counter change; the model is
    // checked first, so a bad model still raises.
    if (py::len(texts) == 0) return py::list();
    return wrapped_failure(kBatchFailed, [&] {
        py::object reply = request_embeddings(self, texts, chosen);
        py::object items = reply.attr("data");
        py::list embeddings;
        // One embedding per reply item, in the reply's order; neither their type nor their count
        // is compared with texts.
        for (py::handle item : items) embeddings.append(item.attr("embedding"));
        return py::object(embeddings);
    });
}

py::dict vector_link_get_embedding_info(const py::object& self, const py::object& model) {
    interop::require_optional_str(model, "model");
    py::object chosen = resolved_model(self, model);
    // The table is rebuilt on each call, so the known dict returned below is a fresh object that a
    // caller may change freely.
    py::dict known;
    known["dimensions"] = kKnownModelDimensions;
    known["max_input_tokens"] = kKnownModelInputLimit;
    known["cost_per_1k_tokens"] = kCostPerThousandTokens;
    py::dict table;
    table[kKnownModel] = known;
    // Lookup goes by the chosen name; None or an unlisted name takes the unknown branch.
    if (table.contains(chosen)) return table[chosen];
    py::dict unknown;
    // No cost key here; get_usage_stats then falls back to kCostPerThousandTokens.
    unknown["dimensions"] = "unknown";
    unknown["max_input_tokens"] = "unknown";
    return unknown;
}

py::dict vector_link_get_usage_stats(const py::object& self) {
    // Asked through the object, so a subclass's model table takes part.
    py::object info = self.attr("get_embedding_info")();
    // Example: 5000 tokens give 5000 / 1000 = 5.0, and 5.0 × 0.00002 = 0.0001.
    py::object cost = info.attr("get")("cost_per_1k_tokens", kCostPerThousandTokens);
    py::dict stats;
    stats["total_requests"] = self.attr("total_requests");
    stats["total_tokens"] = self.attr("total_tokens");
    // True division keeps the fraction: 1500 tokens give 1.5, not 1.
    py::object thousands = py::reinterpret_steal<py::object>(
        PyNumber_TrueDivide(stats["total_tokens"].ptr(), py::int_(1000).ptr()));
    if (!thousands) throw py::error_already_set();
    stats["estimated_cost"] = thousands * cost;
    return stats;
}

// Only the counters; the client and the model stay.
void vector_link_reset_stats(const py::object& self) {
    self.attr("total_tokens") = 0;
    self.attr("total_requests") = 0;
}

void vector_link_close(const py::object& self) {
    py::object client = self.attr("client");
    // A client with no close attribute is accepted and nothing happens; any other lookup error
    // propagates.
    PyObject* close = PyObject_GetAttrString(client.ptr(), "close");
    if (close == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
        return;
    }
    py::reinterpret_steal<py::object>(close)();
}

// -- Similarity, length check, chunking -------------------------------------------------------

// The elements as doubles when every one is exactly a float.
std::optional<std::vector<double>> float_elements(const py::list& vector) {
    std::vector<double> values;
    values.reserve(static_cast<std::size_t>(PyList_GET_SIZE(vector.ptr())));
    for (py::handle element : vector) {
        // Exact floats only: an int, a bool or a float subclass anywhere sends the comparison to
        // the Python path, so [1, 0.5] is never copied.
        if (!PyFloat_CheckExact(element.ptr())) return std::nullopt;
        values.push_back(PyFloat_AS_DOUBLE(element.ptr()));
    }
    return values;
}

// `sum(a * b for a, b in zip(first, second))` with the host's operators, from the whole number 0.
py::object python_sum_of_products(const py::list& first, const py::list& second) {
    py::object sum = py::int_(0);
    // Stops at the shorter list; calculate_similarity has already required equal lengths.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(first.ptr()) && i < PyList_GET_SIZE(second.ptr());
         ++i) {
        py::object a = first[static_cast<std::size_t>(i)];
        py::object b = second[static_cast<std::size_t>(i)];
        // Starting from int 0 and using the host's operators keeps ints exact and lets other
        // number types use their own arithmetic.
        sum = sum + a * b;
    }
    return sum;
}

// The similarity with the host's number semantics, for elements that are not all floats.
py::object python_similarity(const py::list& first, const py::list& second) {
    py::object sqrt = py::module_::import("math").attr("sqrt");
    py::object dot_product = python_sum_of_products(first, second);
    py::object norm1 = sqrt(python_sum_of_products(first, first));
    py::object norm2 = sqrt(python_sum_of_products(second, second));
    // == against int 0 also matches 0.0, so a zero vector gives 0.0 instead of ZeroDivisionError.
    if (norm1.equal(py::int_(0)) || norm2.equal(py::int_(0))) return py::float_(0.0);
    PyObject* result = PyNumber_TrueDivide(dot_product.ptr(), (norm1 * norm2).ptr());
    if (result == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

py::object vector_link_calculate_similarity(const py::object&, const py::object& embedding1,
                                            const py::object& embedding2) {
    interop::require_list(embedding1, "embedding1");
    interop::require_list(embedding2, "embedding2");
    py::list first = py::reinterpret_borrow<py::list>(embedding1);
    py::list second = py::reinterpret_borrow<py::list>(embedding2);
    // Lengths are compared before element types, so [1, 2] against [1.0] raises the dimension
    // error.
    if (py::len(first) != py::len(second)) interop::raise(PyExc_ValueError, kDimensionMismatch);

    std::optional<std::vector<double>> first_values = float_elements(first);
    // The second list is copied only when the first was all floats.
    std::optional<std::vector<double>> second_values =
        first_values ? float_elements(second) : std::nullopt;
    if (first_values && second_values) {
        std::optional<double> similarity;
        auto compute = [&] {
            similarity = service_clients::cosine_similarity(*first_values, *second_values);
        };
        // The doubles were copied out beforehand, so the computation reads no Python object and
        // can run without the GIL; this only happens at 32768 elements or more.
        if (first_values->size() >= kWorkWithoutGil) {
            py::gil_scoped_release release;  // long vectors: let the spinner draw meanwhile
            compute();
        } else {
            compute();
        }
        // A nullopt from cosine_similarity falls through to the Python computation.
        if (similarity) return py::float_(*similarity);
    }
    // Reached for any non-float element or when the double path gave no result; e.g. [1, 0] and
    // [0, 1] give 0 / 1.0 = 0.0.
    return python_similarity(first, second);
}

py::object vector_link_validate_text_length(const py::object& self, const py::object& text,
                                            const py::object& model) {
    interop::require_str(text, "text");
    interop::require_optional_str(model, "model");
    py::object chosen = resolved_model(self, model);
    // Asked through the object with the chosen model, so a subclass's limits apply.
    py::object info = self.attr("get_embedding_info")(chosen);
    py::object limit = info.attr("get")("max_input_tokens", kKnownModelInputLimit);
    // An unknown model is checked against 8191.
    if (limit.equal(py::str("unknown"))) limit = py::int_(kKnownModelInputLimit);
    // Code points divided by four and rounded down: 100 characters estimate 25 tokens.
    py::int_ estimated(PyUnicode_GET_LENGTH(text.ptr()) / kCharactersPerToken);
    // The host's comparison decides the result, normally True or False; e.g. 25 <= 8191 is True.
    PyObject* fits = PyObject_RichCompare(estimated.ptr(), limit.ptr(), Py_LE);
    if (fits == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(fits);
}

// A whole-number argument limited to [low, high]; values beyond either end act as that end.
Py_ssize_t clamped(const py::int_& value, Py_ssize_t low, Py_ssize_t high) {
    int overflow = 0;
    // For an int beyond long long, overflow is set to +1 or -1 and the matching end is returned.
    long long exact = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    // -1 is also a valid value, so the error indicator decides.
    if (exact == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0) return overflow > 0 ? high : low;
    return static_cast<Py_ssize_t>(std::clamp<long long>(exact, low, high));
}

template <typename CodeUnit>
std::vector<service_clients::TextPiece> pieces_of(const py::str& text, std::size_t chunk_size,
                                                  std::ptrdiff_t overlap) {
    // The span reads the string's own buffer; the caller's reference keeps the string alive and
    // Python strings do not change, so the buffer can be read without the GIL.
    std::span<const CodeUnit> units(static_cast<const CodeUnit*>(PyUnicode_DATA(text.ptr())),
                                    static_cast<std::size_t>(PyUnicode_GET_LENGTH(text.ptr())));
    if (units.size() < kWorkWithoutGil) {
        return service_clients::chunk_pieces(units, chunk_size, overlap);
    }
    py::gil_scoped_release release;  // a long text: let the spinner draw meanwhile
    return service_clients::chunk_pieces(units, chunk_size, overlap);
}

py::list vector_link_chunk_text(const py::object&, const py::object& text,
                                const py::object& chunk_size, const py::object& overlap) {
    interop::require_str(text, "text");
    // Both numbers are converted first, so a bad number raises even for an empty text.
    py::int_ size = interop::to_int(chunk_size, "chunk_size");
    py::int_ step_back = interop::to_int(overlap, "overlap");
    py::str whole = py::reinterpret_borrow<py::str>(text);
    // Makes the canonical representation ready, as the KIND, DATA and GET_LENGTH macros below
    // require.
    if (PyUnicode_READY(whole.ptr()) != 0) throw py::error_already_set();
    const Py_ssize_t length = PyUnicode_GET_LENGTH(whole.ptr());

    py::list chunks;
    // A chunk size below 1 is taken as 1, so that every piece holds a character.
    const Py_ssize_t piece_size = length == 0 ? 1 : clamped(size, 1, length);
    // A text no longer than one piece comes back whole, the empty text as [""]; the overlap is
    // then never looked at.
    if (length <= piece_size) {
        chunks.append(whole);
        return chunks;
    }
    // A negative overlap leaves gaps between pieces instead of repeating characters.
    const std::ptrdiff_t back = clamped(step_back, -length, length);
    std::vector<service_clients::TextPiece> pieces;
    // The storage kind fixes the code-unit width; offsets count code points in every kind,
    // matching PyUnicode_Substring below.
    switch (PyUnicode_KIND(whole.ptr())) {
        case PyUnicode_1BYTE_KIND:
            pieces = pieces_of<Py_UCS1>(whole, static_cast<std::size_t>(piece_size), back);
            break;
        case PyUnicode_2BYTE_KIND:
            pieces = pieces_of<Py_UCS2>(whole, static_cast<std::size_t>(piece_size), back);
            break;
        default:
            pieces = pieces_of<Py_UCS4>(whole, static_cast<std::size_t>(piece_size), back);
            break;
    }
    // Each piece is a [begin, end) range of code points.
    for (const service_clients::TextPiece& piece : pieces) {
        PyObject* part = PyUnicode_Substring(whole.ptr(), static_cast<Py_ssize_t>(piece.begin),
                                             static_cast<Py_ssize_t>(piece.end));
        if (part == nullptr) throw py::error_already_set();
        chunks.append(py::reinterpret_steal<py::str>(part));
    }
    return chunks;
}

// -- Self-test --------------------------------------------------------------------------------

void print_line(const char* label, const py::object& value, const char* format = "{}") {
    // Formatted with str.format, so "{:.4f}" prints a similarity to four decimal places.
    interop::print(py::str(label) + py::str(format).format(value));
}

// Embeds one text and a batch of three through the configured service, compares and chunks.
// Set when the self-test fails, so its console script can end with status 1.
bool g_self_test_failed = false;

void run_self_test() {
    interop::print("测试 OpenAI 向量化客户端...");
    try {
        // Any ordinary error from here to the end of the block marks the test as failed and is
        // printed.
        py::object client = g_module.get("VectorLink")();
        py::object embedding =
            client.attr("generate_embedding")("这是一个测试文本，用于验证向量化功能。");
        print_line("向量维度: ", py::int_(py::len(embedding)));
        // Slicing needs a sequence; a None embedding fails here.
        print_line("向量前5个值: ", embedding[py::slice(0, 5, 1)]);

        py::list texts;
        for (const char* text : {"苹果是一种水果", "香蕉也是水果", "汽车是一种交通工具"}) {
            texts.append(text);
        }
        py::object embeddings = client.attr("generate_embeddings_batch")(texts);
        interop::print(py::str("生成了 {} 个向量").format(py::len(embeddings)));
        py::object similarity = client.attr("calculate_similarity");
        print_line("苹果和香蕉描述的相似度: ",
                   similarity(embeddings[py::int_(0)], embeddings[py::int_(1)]), "{:.4f}");
        print_line("苹果和汽车描述的相似度: ",
                   similarity(embeddings[py::int_(0)], embeddings[py::int_(2)]), "{:.4f}");
        print_line("使用统计: ", client.attr("get_usage_stats")());

        // A 10-character sentence ending in U+3002, repeated 200 times, gives 2000 characters;
        // with size 500 and overlap 100 every window ends just after a U+3002, giving [0,500),
        // [400,900), [800,1300), [1200,1700), [1600,2000): 5 chunks.
        py::object long_text = py::str("这是一个很长的文本。") * py::int_(200);
        py::object chunks = client.attr("chunk_text")(long_text, py::arg("chunk_size") = 500);
        interop::print(py::str("长文本被分成 {} 块").format(py::len(chunks)));
    } catch (py::error_already_set& error) {
        // Other errors propagate without printing or setting the flag.
        if (!interop::is_ordinary(error)) throw;
        // The error's text may carry what the service sent: its control characters made visible.
        print_line("测试失败: ", interop::printable(error.value()));
        // Read only by _main, which clears it before each run.
        g_self_test_failed = true;
    }
}

// Name, description and the settings shown in the console script's help.
constexpr interop::ConsoleScript kConsoleScript = {
    "vector_link",
    "Self-test of the embeddings client: embeds a test text and a batch of three, compares them "
    "and chunks a long text. Ends with status 1 when that fails.",
    "EMBEDDING_API_KEY, EMBEDDING_API_URL, EMBEDDING_MODEL, AI_API_KEY, AI_API_URL (the keys "
    "and URLs else from the per-user settings file)"};

}  // namespace

PYBIND11_MODULE(vector_link, m) {
    // Bound first, so every later lookup through g_module sees this module.
    g_module.bind(m);
    py::options options;
    // Each docstring's first line, "name(...)\n--\n\n", is then the text signature that CPython
    // reads.
    options.disable_function_signatures();

    m.doc() = "\nOpenAI 向量化 API 客户端模块\n用于生成文本向量嵌入\n";
    // Stored on the module; vector_link_init and first_setting reach them through g_module.
    m.attr("OpenAI") = interop::from_client_library("OpenAI");
    m.attr("Config") = interop::import_from("config", "Config");

    // Every method takes self explicitly and is bound as a plain function.
    py::object link = interop::plain_class(m, "VectorLink", "OpenAI 向量化客户端");
    interop::def_method(
        link, "__init__",
        "__init__(self, api_key=None, base_url=None)\n--\n\n"
        "初始化向量化客户端\n\nArgs:\n"
        "    api_key: 向量化API密钥（可选，如果不设置则使用EMBEDDING_API_KEY或AI_API_KEY）\n"
        "    base_url: 向量化API基础URL（可选，如果不设置则使用EMBEDDING_API_URL或AI_API_URL）",
        &vector_link_init, py::arg("self"), py::arg("api_key") = py::none(),
        py::arg("base_url") = py::none());
    interop::def_method(link, "generate_embedding",
                        "generate_embedding(self, text, model=None)\n--\n\n"
                        "生成单个文本的向量嵌入\n\nArgs:\n    text: 输入文本\n"
                        "    model: 使用的模型（可选）\n    \nReturns:\n    向量嵌入列表",
                        &vector_link_generate_embedding, py::arg("self"), py::arg("text"),
                        py::arg("model") = py::none());
    interop::def_method(link, "generate_embeddings_batch",
                        "generate_embeddings_batch(self, texts, model=None)\n--\n\n"
                        "批量生成文本的向量嵌入\n\nArgs:\n    texts: 输入文本列表\n"
                        "    model: 使用的模型（可选）\n    \nReturns:\n    向量嵌入列表的列表",
                        &vector_link_generate_embeddings_batch, py::arg("self"), py::arg("texts"),
                        py::arg("model") = py::none());
    interop::def_method(link, "calculate_similarity",
                        "calculate_similarity(self, embedding1, embedding2)\n--\n\n"
                        "计算两个向量之间的余弦相似度\n\nArgs:\n    embedding1: 第一个向量\n"
                        "    embedding2: 第二个向量\n    \nReturns:\n    相似度分数（0-1之间）",
                        &vector_link_calculate_similarity, py::arg("self"), py::arg("embedding1"),
                        py::arg("embedding2"));
    interop::def_method(link, "get_embedding_info",
                        "get_embedding_info(self, model=None)\n--\n\n"
                        "获取模型信息\n\nArgs:\n    model: 模型名称（可选）\n    \nReturns:\n"
                        "    模型信息字典",
                        &vector_link_get_embedding_info, py::arg("self"),
                        py::arg("model") = py::none());
    interop::def_method(
        link, "get_usage_stats",
        "get_usage_stats(self)\n--\n\n获取使用统计信息\n\nReturns:\n    统计信息字典",
        &vector_link_get_usage_stats, py::arg("self"));
    interop::def_method(link, "reset_stats", "reset_stats(self)\n--\n\n重置统计信息",
                        &vector_link_reset_stats, py::arg("self"));
    interop::def_method(link, "validate_text_length",
                        "validate_text_length(self, text, model=None)\n--\n\n"
                        "验证文本长度是否超过模型限制\n\nArgs:\n    text: 输入文本\n"
                        "    model: 模型名称（可选）\n    \nReturns:\n    是否在限制范围内",
                        &vector_link_validate_text_length, py::arg("self"), py::arg("text"),
                        py::arg("model") = py::none());
    // With the defaults of 1000 and 100, a 2500-character text without breaks gives [0,1000),
    // [900,1900), [1800,2500).
    interop::def_method(link, "chunk_text",
                        "chunk_text(self, text, chunk_size=1000, overlap=100)\n--\n\n"
                        "将长文本分块处理\n\nArgs:\n    text: 输入文本\n"
                        "    chunk_size: 块大小（字符数）\n    overlap: 重叠字符数\n    \n"
                        "Returns:\n    文本块列表",
                        &vector_link_chunk_text, py::arg("self"), py::arg("text"),
                        py::arg("chunk_size") = 1000, py::arg("overlap") = 100);
    interop::def_method(link, "close", "close(self)\n--\n\n关闭客户端", &vector_link_close,
                        py::arg("self"));
    m.attr("VectorLink") = link;

    // Registered before _main, which looks it up by name.
    m.def("test_vector_link", &run_self_test, "test_vector_link()\n--\n\n测试向量化客户端功能");
    m.def(
        "_main",
        [] {
            // Called through the module attribute, so a replaced test_vector_link is the one that
            // runs.
            return interop::run_console_script(kConsoleScript, [] {
                // Cleared each run so a failure earlier in the same process does not decide the
                // status.
                g_self_test_failed = false;
                g_module.get("test_vector_link")();
                return g_self_test_failed ? 1 : 0;
            });
        },
        "_main()\n--\n\n运行 test_vector_link。");
}
