# The installed headers, listed here and nowhere else (cmake/Install.cmake installs exactly these,
# and the consumer test checks that the installed set is this list and that a game and a host
# build against it alone).
#
# QM_PUBLIC_HEADERS: what a game module, a host program and a studio's tools include. They are
# the API reference's input (scripts/api-docs.sh, which reads this list; a header that is not
# there fails it).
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
    engine/text_settings.h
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
# QM_PUBLIC_SUPPORT_HEADERS: what the public headers include besides one another (the types of
# their members and arguments); installed so that they compile, not part of the reference.
set(QM_PUBLIC_SUPPORT_HEADERS
    catalogue/ace_ab_cfg.h
    crypto/base64.h
    crypto/ed25519.h
    crypto/module_signature.h
    engine/asset_bundle.h
    engine/bundle_asset_types.h
    engine/content_digest.h
    engine/dispatcher.h
    engine/math.h
    engine/prefs_store.h
    engine/ui_package.h
    hotfix/ab_depend_lists.h
    hotfix/name_index.h
    hotfix/stale_bundles.h
    sdk/main_sdk_bridge.h
    strings/const_strings.h
    strings/log_value.h)
