"""The paths each of the three project listings shows, started in the working folder."""

import os


def listed_paths(entries):
    return {os.fsencode(entry["path"]).decode("utf-8", "backslashreplace") for entry in entries}


def docs_writer_listing():
    import docs_writer

    return listed_paths(docs_writer.DocsWriter()._get_file_list())


def docset_listing():
    import docset_planner

    return listed_paths(docset_planner.DocsetPlanner()._get_file_list())


def prompt_listing():
    import query_booster

    return listed_paths(query_booster.QueryBooster()._get_file_list())
