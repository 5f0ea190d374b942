-- Exercises each bound class once through the module, as a game script would. The host hands
-- in: manager (a SoundManager), label (an AutoScaleText), pool (a SinglePool with a "coin"
-- template), clips (AudioClip objects by name) and stored (an object for a pool queue).
local q = require("quillmere")
local SoundManager, SUtil = q.SoundManager, q.SUtil
local results = {}

-- SoundManager: the instance, a Lua clip loader, operations, fields.
assert(SoundManager.Instance == manager, "Instance is the newest manager")
local requests = {}
SoundManager.SetLoadAdapter(function(abName, fileName, typeName)
  requests[#requests + 1] = abName .. "/" .. fileName .. ":" .. typeName
  return clips[fileName]
end)
manager:PlayBGM("theme", "music")
manager:SetBGMValue(0.25)
results.bgmVolume = manager:GetBGMValue()
manager:CloseAllSound()
results.soundSwitch = manager.isAllSoundPlay
manager.isAllBGMPlay = false
results.sourceCount = #manager.SoundSource
results.requests = table.concat(requests, ",")
local ok, err = pcall(manager.CloseSoundPro, manager, 17)
results.indexError = (not ok) and tostring(err) or "no error"
ok, err = pcall(manager.PlayBGM, manager, 42)
results.argumentError = (not ok) and tostring(err) or "no error"
-- A loader table with a Load method, and an error raised inside it.
SoundManager.SetLoadAdapter({ Load = function(self, abName, fileName) error("no bundle " .. abName) end })
ok, err = pcall(manager.SlotPlayBGM, manager, "theme", "missing")
results.loaderError = (not ok) and tostring(err) or "no error"
SoundManager.SetLoadAdapter(function(_, fileName) return clips[fileName] end)

-- SUtil: every member.
results.dot = SUtil.GetDotChar()
results.units = SUtil.ToKMBTUnitString(1234.99) .. " " .. SUtil.ToKMBTUnitStringL(1234567)
  .. " " .. SUtil.ToKMBTUnitStringStr("123456")
results.fixed = SUtil.NumberToString(3.14159, 2, true)
results.grouped = SUtil.ToThousandsTagString(1234567.89) .. " " .. SUtil.ToThousandsTagStringL(-5)
results.base64 = SUtil.ToBase64String("Grüße")
results.decoded = SUtil.FromBase64String(results.base64)
results.badBase64 = SUtil.FromBase64String("!!!") == nil
results.stampsAgree = math.abs(SUtil.localTimeStampMill // 1000 - SUtil.localTimeStamp) <= 1
results.alive = SUtil.CheckObj(manager) and not SUtil.CheckObj(nil) and not SUtil.CheckObj(42)
SUtil.IsLog = true
results.isLog = SUtil.IsLog
ok, err = pcall(SUtil.NumberToString, 1.5, 25, true)
results.rangeError = (not ok) and tostring(err) or "no error"

-- AutoScaleText: text and Init.
label.text = "Wide label text"
label:Init()
results.labelText = label.text

-- SinglePool: the fields, a stored object first, then a copy.
pool.editorSettting = true
results.editor = pool.editorSettting
results.items = #pool.items
pool.poolMap = { coin = { stored } }
results.first = pool:Spawn("coin") == stored
local copy = pool:Spawn("coin")
results.copyName = tostring(copy)
results.queues = #pool.poolMap.coin
pool:DisSpawn(copy)
results.unknown = pool:Spawn("nothing") == nil
ok, err = pcall(function() pool.size = 3 end)
results.writeError = (not ok) and tostring(err) or "no error"
return results
