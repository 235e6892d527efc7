"""Process-level behaviour of the module, each check in a fresh interpreter."""

import json
import subprocess
import sys
import textwrap


def run_python(code):
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout.strip().splitlines()[-1])


def test_import_does_not_import_numpy():
    out = run_python(
        """
        import json, sys
        import wayform
        p = wayform.Path2D(points=[[0, 0], [1, 1]])
        _ = [p.points, p.x, p.curvature, p.length, repr(p)]  # list results need no NumPy
        print(json.dumps({"numpy_loaded": "numpy" in sys.modules}))
        """
    )
    assert out == {"numpy_loaded": False}


def test_numpy_is_loaded_on_first_array_access():
    out = run_python(
        """
        import json, sys
        import wayform
        p = wayform.Path2D(points=[[0, 0], [1, 1]])
        before = "numpy" in sys.modules
        a = p.x_np
        print(json.dumps({"before": before, "after": "numpy" in sys.modules,
                          "type": type(a).__module__ + "." + type(a).__name__}))
        """
    )
    assert out == {"before": False, "after": True, "type": "numpy.ndarray"}


def test_unavailable_numpy_raises_internal_failure():
    out = run_python(
        """
        import json, sys
        sys.modules["numpy"] = None  # makes "import numpy" fail
        import wayform
        p = wayform.Path2D(points=[[0, 0], [1, 1]])
        p.add_associated_values([1.0, 2.0])
        report = []
        for access in (lambda: p.x_np, lambda: p.points_np, lambda: p.associated_value_np(0)):
            try:
                access()
            except Exception as exc:
                report.append({"caught_as_exception": type(exc).__name__})
            except BaseException as exc:
                report.append({
                    "name": type(exc).__name__,
                    "bases": [b.__name__ for b in type(exc).__bases__],
                    "direct_base_is_base_exception": type(exc).__bases__ == (BaseException,),
                    "nargs": len(exc.args),
                    "message_ok": str(exc).startswith("Failed to access NumPy array API capsule"),
                    "arg_is_message": exc.args[0] == str(exc),
                })
            else:
                report.append({"no_error": True})
        # The list accessors do not need NumPy and the path is intact.
        report.append({"x": p.x, "values": p.associated_values(0),
                       "module_attr": hasattr(wayform, "InternalFailure")})
        print(json.dumps(report))
        """
    )
    failure = {
        "name": "InternalFailure",
        "bases": ["BaseException"],
        "direct_base_is_base_exception": True,
        "nargs": 1,
        "message_ok": True,
        "arg_is_message": True,
    }
    assert out[:3] == [failure, failure, failure]
    assert out[3] == {"x": [0.0, 1.0], "values": [1.0, 2.0], "module_attr": False}


def test_second_initialisation_in_one_process_is_import_error():
    out = run_python(
        """
        import importlib, json, sys
        import wayform
        del sys.modules["wayform"]
        try:
            importlib.import_module("wayform")
        except ImportError as exc:
            result = {"type": type(exc).__name__, "once": "once per process" in str(exc)}
        else:
            result = {"type": None}
        # The first module object keeps working.
        result["still_usable"] = wayform.Path2D(points=[[0, 0], [3, 4]]).length
        print(json.dumps(result))
        """
    )
    assert out == {"type": "ImportError", "once": True, "still_usable": 5.0}
