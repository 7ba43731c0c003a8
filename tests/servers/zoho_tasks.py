"""The task list of fake_zoho.py's Zoho account (Zoho Mail's tasks), from
the seed's tasks.json as it stands: "limit" tasks (at most 499) from the
0-based position "from" (0 when not given), as Zoho's task pages are
asked for; a page shorter than "limit" is the last."""


def answer(tasks, first):
    limit = int(first.get("limit", "499"))
    start = int(first.get("from", "0"))
    return 200, {"status": {"code": 200, "description": "success"}, "data": {"tasks": tasks[start:start + limit]}}
