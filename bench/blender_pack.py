# Reference packer for `plyra_bench pack --blender`, run by the bench as
#   blender -b --factory-startup -P bench/blender_pack.py -- MODE IN.obj OUT.obj MARGIN
# MODE "pack": import IN.obj, pack its UV islands with rotation and the given
# margin, write OUT.obj with the packed UVs and print the operator's time.
# MODE "smart": import IN.obj, make charts with Smart UV Project and write
# them to OUT.obj (a real chart set for the pack bench).
# Faces and corners keep their order through import and export, so the bench
# reads the UVs back corner by corner.
import sys
import time
import math

import bpy


def main():
    argv = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
    if len(argv) != 4 or argv[0] not in ("pack", "smart"):
        print("PLYRA_ERROR=usage: pack|smart IN.obj OUT.obj MARGIN")
        return 2
    mode, src, dst, margin = argv[0], argv[1], argv[2], float(argv[3])
    bpy.ops.wm.read_factory_settings(use_empty=True)
    bpy.ops.wm.obj_import(filepath=src)
    meshes = [o for o in bpy.context.scene.objects if o.type == "MESH"]
    if not meshes:
        print("PLYRA_ERROR=no mesh imported")
        return 3
    obj = meshes[0]
    bpy.context.view_layer.objects.active = obj
    obj.select_set(True)
    if not obj.data.uv_layers:
        obj.data.uv_layers.new(name="UVMap")
    bpy.context.scene.tool_settings.use_uv_select_sync = True
    bpy.ops.object.mode_set(mode="EDIT")
    bpy.ops.mesh.select_all(action="SELECT")
    t0 = time.perf_counter()
    if mode == "pack":
        bpy.ops.uv.pack_islands(rotate=True, margin=margin)
    else:
        bpy.ops.uv.smart_project(angle_limit=math.radians(66.0), island_margin=margin)
    ms = (time.perf_counter() - t0) * 1000.0
    bpy.ops.object.mode_set(mode="OBJECT")
    bpy.ops.wm.obj_export(filepath=dst, export_selected_objects=False, export_uv=True, export_normals=False,
                          export_materials=False, apply_modifiers=False)
    print("PLYRA_FACES=%d" % len(obj.data.polygons))
    print("PLYRA_OP_MS=%.3f" % ms)
    return 0


if __name__ == "__main__":
    code = main()
    sys.stdout.flush()
    if code:
        sys.exit(code)
