-- Glow: the background (render stage 0) is drawn through this pack's glow shader, whose
-- uniforms follow the level time and the beat pulse.
u_execDependencyScript("qvexamples", "Core Patterns", "Quorvane examples", "patterns.lua")

local BEAT_PULSE = 14
local glow = -1
local frames = 0

function onInit()
	l_setSpeedMult(1.8)
	l_setSpeedInc(0.08)
	l_setRotationSpeed(0.12)
	l_setRotationSpeedInc(0.03)
	l_setRotationSpeedMax(0.45)
	l_setDelayMult(1.1)
	l_setSides(6)
	l_setSidesMin(5)
	l_setSidesMax(7)
	l_setIncTime(12)
	l_setPulseMin(72)
	l_setPulseMax(86)
	l_setPulseSpeed(1.5)
	l_setPulseSpeedR(1)
	l_setPulseDelayMax(6)
	l_setBeatPulseMax(BEAT_PULSE)
	l_setBeatPulseDelayMax(24)
	l_setShadersRequired(true)
	l_setDarkenUnevenBackgroundChunk(false)
end

function onLoad()
	-- -1 when shaders are not loaded (headless runs)
	glow = shdr_getShaderId("glow.frag")
	if glow ~= -1 then
		shdr_setActiveFragmentShader(0, glow)
	end
	e_messageAdd("the background glows with the beat", 150)
end

function onUpdate(frametime)
	frames = frames + frametime
end

function onRenderStage(stage, frametime)
	shdr_setUniformF(glow, "time", frames)
	shdr_setUniformF(glow, "pulse", math.min(l_getBeatPulse() / BEAT_PULSE, 1))
	shdr_setUniformFVec2(glow, "resolution", u_getWidth(), u_getHeight())
end

function onStep()
	core_random_pattern()
end

function onIncrement()
	a_playPackSound("ding.ogg")
end
