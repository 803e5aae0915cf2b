export { clampIndex, initialColumn, isAndroidAgent, isPhone, swipeDirection } from './phone';
