# The public headers: what a game module, a host program and a studio's tools include. They are
# the API reference's input (scripts/api-docs.sh, which reads this list; a header that is not
# there fails it); the install still carries every header of the two libraries, since these
# include others of their folders.
set(QM_PUBLIC_HEADERS
    engine/audio_clip.h
    engine/audio_source.h
    engine/code_module_abi.h
    engine/game_object.h
    engine/log.h
    engine/object.h
    engine/platform.h
    engine/player.h
    engine/player_prefs.h
    engine/resources.h
    engine/task.h
    engine/web_request.h
    launcher/quillmere_main_app.h
    hotfix/ace_hot_fix_host.h
    hotfix/ace_hot_fix_res_manager.h
    hotfix/ace_load_async.h
    hotfix/hot_fix_updater.h
    hotfix/transfer_plan.h
    sdk/main_sdk.h
    services/load_adapter.h
    services/sound_manager.h
    services/lua/lua_sandbox.h
    services/lua/quillmere_lua.h)
