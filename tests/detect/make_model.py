"""Writes a tiny ONNX model whose output is a fixed set of detections, for the object check's
tests: python3 make_model.py FORMAT PATH, FORMAT one of yolov5, yolov8, ssd, broken.

The model reads a 1 x 3 x 32 x 32 picture; one convolution over the whole picture with zero
weights and the detections as its bias gives them whatever the picture, and a reshape lays
them out as the format does. OpenCV 4.6 needs kernel_shape on the convolution."""

import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

SIDE = 32
CLASSES = 80
PERSON, CAR, DOG = 0, 2, 16


def yolo_rows():
    """cx, cy, w, h in input pixels, objectness, class scores."""
    rows = []
    for box, objectness, scores in (
        ((16, 16, 8, 12), 0.9, {PERSON: 0.8}),  # person, 0.72
        ((8, 8, 4, 4), 0.95, {CAR: 0.5}),  # car, 0.475: below the threshold
        ((24, 24, 6, 6), 0.99, {DOG: 0.99}),  # dog, 0.98: not asked for
        ((16.5, 16, 8, 12), 0.8, {PERSON: 0.8}),  # person again, 0.64: the same object
    ):
        row = np.zeros(5 + CLASSES, np.float32)
        row[0:4] = box
        row[4] = objectness
        for index, score in scores.items():
            row[5 + index] = score
        rows.append(row)
    return np.stack(rows)


def detections(fmt):
    if fmt == "yolov5":
        rows = yolo_rows()
        return rows, [1, rows.shape[0], rows.shape[1]]
    if fmt == "yolov8":
        rows = yolo_rows()
        # No objectness: the class scores are the scores.
        rows[:, 5:] *= rows[:, 4:5]
        columns = np.delete(rows, 4, axis=1).T.copy()
        return columns, [1, columns.shape[0], columns.shape[1]]
    if fmt == "ssd":
        rows = np.array(
            [
                [0, 1 + PERSON, 0.83, 0.25, 0.125, 0.5, 0.75],
                [0, 1 + CAR, 0.4, 0.0, 0.0, 0.1, 0.1],
                [0, 1 + PERSON, 0.3, 0.5, 0.5, 0.6, 0.6],
            ],
            np.float32,
        )
        return rows, [1, 1, rows.shape[0], rows.shape[1]]
    raise SystemExit("unknown format " + fmt)


def main():
    fmt, path = sys.argv[1], sys.argv[2]
    if fmt == "broken":
        with open(path, "wb") as out:
            out.write(b"\x08\x07not a model at all" * 8)
        return
    values, shape = detections(fmt)
    bias = values.reshape(-1).astype(np.float32)
    weights = np.zeros((bias.size, 3, SIDE, SIDE), np.float32)
    nodes = [
        helper.make_node("Conv", ["images", "w", "b"], ["flat"], kernel_shape=[SIDE, SIDE]),
        helper.make_node("Reshape", ["flat", "shape"], ["output"]),
    ]
    graph = helper.make_graph(
        nodes,
        "detections",
        [helper.make_tensor_value_info("images", TensorProto.FLOAT, [1, 3, SIDE, SIDE])],
        [helper.make_tensor_value_info("output", TensorProto.FLOAT, shape)],
        [
            numpy_helper.from_array(weights, "w"),
            numpy_helper.from_array(bias, "b"),
            numpy_helper.from_array(np.array(shape, np.int64), "shape"),
        ],
    )
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)])
    onnx.checker.check_model(model)
    onnx.save(model, path)


main()
