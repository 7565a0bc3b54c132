// Runs in the head of every page before the interface starts: the platform attribute, the Android
// root font size and the theme, so the first paint already has them. Every error is swallowed.
export const START_SCRIPT = `(function(){
var d=document.documentElement;
var p=null;
try{var g=window.__LARKSPAN__;if(g&&g.os&&typeof g.os.type==="function"){var t=g.os.type();if(t)p=String(t).toLowerCase();}}catch(e){}
try{if(!p&&navigator.userAgentData&&navigator.userAgentData.platform)p=String(navigator.userAgentData.platform).toLowerCase();}catch(e){}
try{if(!p){var u=navigator.userAgent||"";if(/android/i.test(u))p="android";else if(/iphone|ipad|ipod/i.test(u))p="ios";}}catch(e){}
try{if(p)d.setAttribute("data-platform",p);}catch(e){}
if(p==="android"){var fix=function(){try{d.style.setProperty("--mobile-root-font-size","16px");var s=parseFloat(getComputedStyle(d).fontSize);if(isFinite(s)&&s>0&&Math.abs(s-16)>=0.1)d.style.setProperty("--mobile-root-font-size",(16*16/s)+"px");}catch(e){}};
fix();try{requestAnimationFrame(fix);}catch(e){}try{window.addEventListener("load",fix,{once:true});}catch(e){}}
try{var th=null;try{th=localStorage.getItem("larkspan-theme");}catch(e){}
if(th!=="dark"&&th!=="light")th=window.matchMedia&&window.matchMedia("(prefers-color-scheme: dark)").matches?"dark":"light";
d.setAttribute("data-theme",th);}catch(e){}
})();`;
