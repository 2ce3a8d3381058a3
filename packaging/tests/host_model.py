"""What OpenUtau does with a resampler's manifest and a note's expressions, as its source does it.

- Every project holds the host's own expressions gen, bre, lpf and norm (HOST_EXPRESSIONS), in that order,
  sent on every note even at their defaults.
- "Add all expressions suggested by renderers" appends the manifest's expressions in manifest order, skipping
  each whose abbreviation the project already has; applying the result refuses two expressions with the
  same flag letter ("Flags must be unique: B"), and the whole step fails.
- A note's flags: the project's expressions in order, each flag as its letter and the value as an integer,
  no separator. A Numerical one is left out only when skip_output_if_default is set and the integer value
  equals the integer default; an Options one always writes its option text. With expression_filter, only
  the expressions whose abbreviation the manifest declares are sent.
"""
import copy

HOST_EXPRESSIONS = (
    {"name": "gender", "abbr": "gen", "type": "Numerical", "min": -100, "max": 100, "default_value": 0,
     "is_flag": True, "flag": "g", "skip_output_if_default": False},
    {"name": "breathiness", "abbr": "bre", "type": "Numerical", "min": 0, "max": 100, "default_value": 0,
     "is_flag": True, "flag": "B", "skip_output_if_default": False},
    {"name": "lowpass", "abbr": "lpf", "type": "Numerical", "min": 0, "max": 100, "default_value": 0,
     "is_flag": True, "flag": "H", "skip_output_if_default": False},
    {"name": "normalize", "abbr": "norm", "type": "Numerical", "min": 0, "max": 100, "default_value": 86,
     "is_flag": True, "flag": "P", "skip_output_if_default": False},
)
HOST_LETTERS = {e["flag"] for e in HOST_EXPRESSIONS}


class HostRefusal(Exception):
    """The host's dialog refuses to apply the expressions."""


def new_project():
    """The expressions of a project before anything is added: the host's own."""
    return [copy.deepcopy(e) for e in HOST_EXPRESSIONS]


def apply_expressions(project):
    """Raises HostRefusal when two flag expressions share a letter, as the host's apply does."""
    seen = set()
    for e in project:
        if not e.get("is_flag"):
            continue
        if e["flag"] in seen:
            raise HostRefusal(f"Flags must be unique: {e['flag']}")
        seen.add(e["flag"])


def add_suggested(project, manifest):
    """The project after "Add all expressions suggested by renderers" and apply; raises HostRefusal."""
    result = [copy.deepcopy(e) for e in project]
    have = {e["abbr"] for e in result}
    for key, e in (manifest.get("expressions") or {}).items():
        suggestion = dict(e, abbr=e.get("abbr", key))
        if suggestion["abbr"] in have:
            continue
        result.append(suggestion)
        have.add(suggestion["abbr"])
    apply_expressions(result)
    return result


def note_flags(project, manifest, values=None):
    """The flags text the host sends for a note whose expressions have these values (abbreviation ->
    value; the others at their defaults)."""
    values = values or {}
    declared = set((manifest.get("expressions") or {}).keys())
    text = ""
    for e in project:
        if not e.get("is_flag"):
            continue
        if manifest.get("expression_filter") and e["abbr"] not in declared:
            continue
        value = values.get(e["abbr"], e["default_value"])
        if e["type"] == "Options":
            text += e["options"][int(value)]
        elif not (e.get("skip_output_if_default") and int(value) == int(e["default_value"])):
            text += f"{e['flag']}{int(value)}"
    return text


def self_check():
    """The model against what the host is known to do; a list of problems (empty when it holds)."""
    problems = []
    old = {"expression_filter": True, "expressions": {
        "gen": dict(HOST_EXPRESSIONS[0]),
        "brth": {"abbr": "brth", "type": "Numerical", "min": 0, "max": 100, "default_value": 50,
                 "is_flag": True, "flag": "B", "skip_output_if_default": True},
        "lpf": dict(HOST_EXPRESSIONS[2]), "norm": dict(HOST_EXPRESSIONS[3])}}
    try:
        add_suggested(new_project(), old)
        problems.append("host model: a second expression with flag B was accepted")
    except HostRefusal as refusal:
        if str(refusal) != "Flags must be unique: B":
            problems.append(f"host model: refused with {refusal}")
    project = new_project()
    if note_flags(project, {"expressions": {}}) != "g0B0H0P86":
        problems.append(f"host model: a default note sends {note_flags(project, {'expressions': {}})!r}")
    without_bre = {"expression_filter": True, "expressions": {"gen": {}, "lpf": {}, "norm": {}}}
    if note_flags(project, without_bre) != "g0H0P86":
        problems.append("host model: the filter does not drop bre")
    return problems
