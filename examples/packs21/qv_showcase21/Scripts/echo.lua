-- Echo: rings with opposite gaps, so every second ring is crossed by a swap. The player is
-- drawn (render stage 7) through the core pack's scan-line shader.
u_execDependencyScript("qvexamples", "Core Patterns", "Quorvane examples", "patterns.lua")

local scanlines = -1
local swaps = 0

function onInit()
	l_setSpeedMult(1.45)
	l_setSpeedInc(0.06)
	l_setRotationSpeed(0.07)
	l_setRotationSpeedInc(0.02)
	l_setRotationSpeedMax(0.3)
	l_setDelayMult(1.3)
	l_setSides(6)
	l_setSidesMin(6)
	l_setSidesMax(6)
	l_setIncTime(20)
	l_setPulseMin(75)
	l_setPulseMax(80)
	l_setPulseSpeed(1)
	l_setPulseSpeedR(1)
	l_setBeatPulseMax(12)
	l_setBeatPulseDelayMax(24)
	l_setSwapEnabled(true)
	l_setSwapCooldownMult(0.8)
end

function onLoad()
	a_overrideSwapSound("whoosh.ogg")
	scanlines = shdr_getDependencyShaderId("qvexamples", "Core Patterns", "Quorvane examples", "scanlines.frag")
	if scanlines ~= -1 then
		shdr_setActiveFragmentShader(7, scanlines)
	end
	e_messageAddImportant("swap to cross the walls", 150)
end

function onCursorSwap()
	swaps = swaps + 1
	if swaps == 10 then
		e_messageAddImportantSilent("ten swaps", 90)
	end
end

function onRenderStage(stage, frametime)
	shdr_setUniformF(scanlines, "time", l_getLevelTime() * 60)
	shdr_setUniformF(scanlines, "strength", 0.5)
end

function onStep()
	core_swap_rings(u_rndInt(0, l_getSides() - 1))
end

function onDeath()
	u_log("swaps this run: " .. swaps)
end
