"""What each walking step of a feature gives for a found repository at `below` (a path from the
start folder): the paths a listing shows, the tree's text, or the texts a reading gives for the
files `chosen(below)` names."""


def listed(entries):
    return [entry["path"] for entry in entries]


def walking_steps(chosen):
    import docs_writer
    import docset_planner
    import query_booster

    return {
        "prompt-listing": lambda below: listed(query_booster.QueryBooster()._get_file_list()),
        "prompt-tree": lambda below: query_booster.QueryBooster()._generate_project_tree(),
        "prompt-reading": lambda below: query_booster.QueryBooster()._read_files_content(chosen(below)),
        "docs-listing": lambda below: listed(docs_writer.DocsWriter()._get_file_list()),
        "docs-reading": lambda below: docs_writer.DocsWriter()._read_files_content(chosen(below)),
        "docset-listing": lambda below: listed(docset_planner.DocsetPlanner()._get_file_list()),
        "docset-reading": lambda below: docset_planner.DocsetPlanner()._read_files(chosen(below)),
    }
