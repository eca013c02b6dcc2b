"""Plain-Python comment harvester: the baseline of the benchmark and the reference of the tests.
Run as a program, it is the plain counterpart of the `remark_harvester` console command.

It follows the same rules as the native `remark_harvester` (suffix table, comment expressions run
by the interpreter's `re`, ignore rules, records and store layout), written the straightforward
way, so that both can be run on the same tree and their output compared text for text.
"""

import json
import os
import re
from pathlib import Path
from typing import Dict, List, Optional, Tuple

_C_LIKE = {"single_line": [r"//(.*)"], "multiline": [r"/\*(.*?)\*/"]}
_HASH = [r"#(.*)"]
_DASH = [r"--(.*)"]
_PERCENT = [r"%(.*)"]
_SEMICOLON = [r";(.*)"]
_BLOCK = [r"/\*(.*?)\*/"]
_HASKELL = {"single_line": _DASH, "multiline": [r"\{-(.*?)-\}"]}


def _copy(pattern_set):
    return {key: list(value) for key, value in pattern_set.items()}


class PlainHarvester:
    SUPPORTED_EXTENSIONS = {
        ".py": "python", ".php": "php", ".cs": "csharp", ".java": "java",
        ".js": "javascript", ".ts": "typescript", ".jsx": "javascript", ".tsx": "typescript",
        ".c": "c", ".cpp": "cpp", ".cc": "cpp", ".cxx": "cpp", ".h": "c", ".hpp": "cpp",
        ".go": "go", ".rust": "rust", ".rs": "rust", ".swift": "swift", ".kotlin": "kotlin",
        ".scala": "scala", ".rb": "ruby", ".pl": "perl", ".sh": "shell", ".bash": "shell",
        ".zsh": "shell", ".fish": "shell", ".sql": "sql", ".html": "html", ".htm": "html",
        ".xml": "xml", ".css": "css", ".scss": "scss", ".sass": "sass", ".less": "less",
        ".vue": "vue", ".dart": "dart", ".lua": "lua", ".r": "r", ".m": "matlab",
        ".nim": "nim", ".zig": "zig", ".odin": "odin", ".v": "vlang", ".jl": "julia",
        ".hs": "haskell", ".ml": "ocaml", ".fs": "fsharp", ".ex": "elixir", ".exs": "elixir",
        ".erl": "erlang", ".elm": "elm", ".purs": "purescript", ".idr": "idris",
        ".agda": "agda", ".pt": "prolog", ".lsp": "lisp", ".cl": "lisp", ".scm": "scheme",
        ".rkt": "racket",
    }

    COMMENT_PATTERNS = {
        **{language: _copy(_C_LIKE) for language in (
            "csharp", "java", "javascript", "typescript", "c", "cpp", "go", "rust", "swift",
            "kotlin", "scss", "dart", "scala", "odin", "vlang", "sass")},
        "python": {"single_line": r"#(.*)", "multiline": [r'"""(.*?)"""', r"'''(.*?)'''"]},
        "php": {"single_line": [r"//(.*)", r"#(.*)"], "multiline": list(_BLOCK)},
        "ruby": {"single_line": list(_HASH), "multiline": [r"=begin(.*?)=end"]},
        "perl": {"single_line": list(_HASH), "multiline": [r"=(.*?)=cut"]},
        "julia": {"single_line": list(_HASH), "multiline": [r"#=(.*?)=#"]},
        "nim": {"single_line": list(_HASH), "multiline": [r"#\[(.*?)\]#"]},
        "shell": {"single_line": list(_HASH)},
        "elixir": {"single_line": list(_HASH)},
        "sql": {"single_line": list(_DASH), "multiline": list(_BLOCK)},
        "lua": {"single_line": list(_DASH), "multiline": [r"--\[\[(.*?)\]\]"]},
        **{language: _copy(_HASKELL) for language in ("haskell", "elm", "purescript", "idris", "agda")},
        "matlab": {"single_line": list(_PERCENT), "multiline": [r"%\{(.*?)\}%"]},
        "prolog": {"single_line": list(_PERCENT), "multiline": list(_BLOCK)},
        "erlang": {"single_line": list(_PERCENT)},
        **{language: {"single_line": list(_SEMICOLON)} for language in ("lisp", "scheme", "racket")},
        "zig": {"single_line": [r"//(.*)"]},
        "fsharp": {"single_line": [r"//(.*)"], "multiline": [r"\(\*(.*?)\*\)"]},
        "ocaml": {"single_line": [r"\(\*(.*?)\*\)"]},
        "vue": {"single_line": [r"//(.*)"], "multiline": [r"/\*(.*?)\*/", r"<!--(.*?)-->"]},
        "html": {"multiline": [r"<!--(.*?)-->"]},
        "xml": {"multiline": [r"<!--(.*?)-->"]},
        "css": {"multiline": list(_BLOCK)},
        "less": {"multiline": list(_BLOCK)},
    }

    def __init__(self):
        self.gitignore_patterns: List[str] = []
        self._load_gitignore()

    def _load_gitignore(self) -> None:
        gitignore_path = Path.cwd() / ".gitignore"
        if not gitignore_path.exists():
            return
        try:
            if not gitignore_path.is_file():
                return  # never wait on a FIFO or a device
            with open(gitignore_path, "r", encoding="utf-8") as file:
                for line in file:
                    line = line.strip()
                    if line and not line.startswith("#"):
                        self.gitignore_patterns.append(line)
        except Exception:
            pass

    def _is_ignored(self, file_path) -> bool:
        try:
            relative = Path(file_path).relative_to(Path.cwd())
        except ValueError:
            return False
        path_text = str(relative).replace("\\", "/")
        for pattern in self.gitignore_patterns:
            if pattern.endswith("/"):
                if path_text.startswith(pattern) or path_text == pattern.rstrip("/"):
                    return True
            elif "/" in pattern:
                if path_text == pattern or path_text.startswith(pattern + "/"):
                    return True
            elif pattern in path_text:
                return True
        return False

    def _get_language(self, file_path) -> Optional[str]:
        return self.SUPPORTED_EXTENSIONS.get(Path(file_path).suffix.lower())

    def _extract_comments_from_content(self, content: str, language: str) -> List[Tuple[int, int, str]]:
        if language not in self.COMMENT_PATTERNS:
            return []
        patterns = self.COMMENT_PATTERNS[language]
        comments = []
        if "single_line" in patterns:
            single_line = patterns["single_line"]
            if not isinstance(single_line, list):
                single_line = [single_line]
            lines = content.split("\n")
            for pattern in single_line:
                for number, line in enumerate(lines, 1):
                    for match in re.finditer(pattern, line):
                        text = match.group(1).strip()
                        if text:
                            comments.append((number, number, text))
        if "multiline" in patterns:
            multiline = patterns["multiline"]
            if not isinstance(multiline, list):
                multiline = [multiline]
            for pattern in multiline:
                for match in re.finditer(pattern, content, re.DOTALL | re.MULTILINE):
                    start = content.count("\n", 0, match.start()) + 1
                    end = start + match.group(0).count("\n")
                    text = match.group(1).strip()
                    if text:
                        comments.append((start, end, text))
        return comments

    def extract_comments_from_file(self, file_path) -> Optional[Dict]:
        if self._is_ignored(file_path):
            return None
        language = self._get_language(file_path)
        if not language:
            return None
        try:
            if not Path(file_path).is_file():
                return None  # never wait on a FIFO or a device
            with open(file_path, "r", encoding="utf-8", errors="ignore") as file:
                content = file.read()
            spans = self._extract_comments_from_content(content, language)
            if not spans:
                return None
            try:
                relative = Path(file_path).relative_to(Path.cwd())
            except ValueError:
                relative = Path(file_path)
            return {
                "file": str(relative),
                "comments": [
                    {"line": str(start) if start == end else f"{start}-{end}", "content": text}
                    for start, end, text in spans
                ],
            }
        except Exception:
            return None

    def scan_directory(self, directory_path=None) -> List[Dict]:
        directory = Path.cwd() if directory_path is None else Path(directory_path)
        results = []
        for file_path in directory.rglob("*"):
            if file_path.is_file():
                result = self.extract_comments_from_file(file_path)
                if result:
                    results.append(result)
        return results

    def save_to_json(self, results: List[Dict], output_file: str = "comments.json") -> None:
        target = Path(output_file)
        temporary = target.with_name(f".{target.name}.{os.getpid()}.tmp")
        try:
            with open(temporary, "w", encoding="utf-8") as file:
                json.dump(results, file, ensure_ascii=False, indent=2)
            os.replace(temporary, target)
        except Exception as e:
            if temporary.exists():
                temporary.unlink()
            raise Exception(f"保存JSON文件失败: {e}")


def extract_comments() -> None:
    """The extraction entry: the working directory's comments into .zevo/comments.json."""
    try:
        harvester = PlainHarvester()
        print("正在扫描目录并提取注释...")
        results = harvester.scan_directory()
        if not results:
            print("未找到任何包含注释的编程语言文件。")
            return
        output_dir = Path.cwd() / ".zevo"
        output_dir.mkdir(exist_ok=True)
        output_file = output_dir / "comments.json"
        harvester.save_to_json(results, str(output_file))
        total_comments = sum(len(record["comments"]) for record in results)
        print("注释提取完成！")
        print(f"扫描的文件数量: {len(results)}")
        print(f"提取的注释总数: {total_comments}")
        print(f"结果已保存到: {output_file}")
    except Exception as e:
        print(f"注释提取过程中发生错误: {e}")


if __name__ == "__main__":
    extract_comments()
